// SPDX-License-Identifier: MIT
// Reading the key text from a key file, by the one rule of the command and
// the library: the file is opened once, refused before a byte of it is read
// when others may read or write it, read up to a bound, and one line end
// (LF or CR LF) after the text is not part of it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "../base/secret_buffer.h"
#include "../base/wipe.h"
#include "../codec/key.h"

// The 7 characters and the terminating zero, as the cipher reads them.
struct key_text {
    std::array<char, key_text_length + 1> bytes{};
    key_text() = default;
    key_text(const key_text&) = default;
    key_text& operator=(const key_text&) = default;
    ~key_text() { wipe(bytes.data(), bytes.size()); }
    const char* c_str() const { return bytes.data(); }
};

// Bytes of a key file read at most: far more than a key text and its line
// end, so that a file of a few extra bytes can be told apart from a long one.
constexpr std::size_t max_key_file_read = 4096;

struct key_file_text {
    bool ok = false;
    secret_buffer text;      // when ok: the key text (or the lines of a ring), as yet unchecked
    bool truncated = false;  // when ok: the file goes on past max_key_file_read
    int error = 0;           // when not ok and refusal is empty: why it could not be read (an errno)
    std::string refusal;     // when not ok: others may use it; what is wrong and what to do
    std::string hint;        // when not ok for want of permission: how to get it, or empty
};

key_file_text read_key_file(const std::string& path);
