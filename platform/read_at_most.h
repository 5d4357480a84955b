// SPDX-License-Identifier: MIT
// Reading a bounded value from a descriptor, and the line end a value
// typed or written by an editor ends with: what standard input, key files,
// the baseline and the files exec and rekey read share.
#pragma once

#include <cstddef>
#include <string_view>

#include "../base/secret_buffer.h"

// Reads from fd up to its end or until most bytes are in, whichever comes
// first: into holds what was read. The buffer grows to exact sizes, never
// past most. False on a read error, which error holds.
bool read_at_most(int fd, std::size_t most, secret_buffer& into, int& error);

// text less one line end, LF or CR LF, at its end: what a value typed at
// a terminal, written by an editor or given by a here-document ends with.
inline std::string_view without_line_end(std::string_view text) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
        if (text.ends_with('\r')) text.remove_suffix(1);
    }
    return text;
}
