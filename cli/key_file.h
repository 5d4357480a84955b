// Reading the key text from a key file, by the one rule of the command and
// the library: the file is opened once, refused before a byte of it is read
// when others may read or write it, read up to a bound, and one line end
// (LF or CR LF) after the text is not part of it.
#pragma once

#include <string>

#include "secret.h"

struct key_file_text {
    bool ok = false;
    secret_buffer text;      // when ok: the key text, as yet unchecked
    bool truncated = false;  // when ok: the file goes on past max_key_file_read, so it holds no key text
    int error = 0;           // when not ok and refusal is empty: why it could not be read (an errno)
    std::string refusal;     // when not ok: others may use it; what is wrong and what to do
};

key_file_text read_key_file(const std::string& path);
