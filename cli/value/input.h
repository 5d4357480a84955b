// Reading one value from standard input: from a terminal by a prompt
// without echo (the platform's, in platform/terminal.h), otherwise
// everything up to the end of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "../common/secret.h"

enum class input_status {
    ok,
    too_long,   // more than the limit
    failed,     // error says why (status 4)
    cancelled,  // end of input at the prompt, or a signal; error says why (status 1)
};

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

// Everything from fd up to its end, less one trailing line end (LF or
// CR LF). Reads at most limit + 3 bytes into a buffer of at most that
// size; a longer input is too_long, refused without reading the rest.
input_status read_all(int fd, std::size_t limit, secret_buffer& value, std::string& error);
