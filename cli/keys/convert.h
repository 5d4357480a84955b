// SPDX-License-Identifier: MIT
// One value converted under a key text, into a buffer that is wiped when
// it goes: what the single-value commands, old and new, share.
#pragma once

#include <cstddef>
#include <string_view>

#include "../../base/secret_buffer.h"
#include "../../codec/codec.h"
#include "../../codec/key_ring.h"
#include "../../keys/key_setting.h"

// The digit text of password (at most max_password_length bytes).
secret_buffer encode_value(std::string_view password, const codec_key& key);
secret_buffer encode_value(std::string_view password, const key_text& key);

// Decodes digits under the keys in order; on success password holds the
// text up to its first zero byte (the zero words that filled the last
// block are dropped) and *key_number, when not null, the 1-based number of
// the key that took it.
decode_result decode_value(std::string_view digits, const key_ring& keys, secret_buffer& password,
                           std::size_t* key_number = nullptr);
decode_result decode_value(std::string_view digits, const key_text& key, secret_buffer& password);
