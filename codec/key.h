// SPDX-License-Identifier: MIT
// The key of every conversion: both subkey tables of one key text, expanded
// once. Immutable once made, so one key may serve any number of threads at
// once; its tables are wiped when it goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "../cipher/idea.h"

// A key text is this many characters, each from 0x01 to 0x7F.
constexpr std::size_t key_text_length = 7;

// The rule in words, for messages.
constexpr std::string_view key_text_rule = "7 characters from 0x01 to 0x7F";

// Whether the length bytes at text form a key text.
bool is_key_text(const char* text, std::size_t length);

// Why text is no key text, worded to follow the name of where it came
// from ("... has a byte outside 0x01..0x7F at position 3; it must be
// ..."); empty when it is one. Never shows the text. longer: text is the
// start of a longer one.
std::string key_text_refusal(std::string_view text, bool longer = false);

class codec_key {
public:
    // key_text: 7 characters and a zero byte, exactly the 8 bytes the
    // cipher reads.
    explicit codec_key(const char* key_text);
    codec_key(const codec_key&) = delete;
    codec_key& operator=(const codec_key&) = delete;
    ~codec_key();

    const subkey_table& enc() const { return enc_; }
    const subkey_table& dec() const { return dec_; }

private:
    subkey_table enc_{};
    subkey_table dec_{};  // rows 4 and 5 of column 8 stay zero
};
