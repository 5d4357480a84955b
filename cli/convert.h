// One value converted under a key text, into a buffer that is wiped when
// it goes: what the single-value commands, old and new, share.
#pragma once

#include <string_view>

#include "../codec/codec.h"
#include "key_setting.h"
#include "secret.h"

// The digit text of password (at most max_password_length bytes).
secret_buffer encode_value(std::string_view password, const key_text& key);

// Decodes digits; on success password holds the text up to its first zero
// byte (the zero words that filled the last block are dropped).
decode_result decode_value(std::string_view digits, const key_text& key, secret_buffer& password);
