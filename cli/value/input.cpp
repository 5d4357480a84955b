// SPDX-License-Identifier: MIT
#include "input.h"

#include <cerrno>
#include <cstring>

input_status read_all(int fd, std::size_t limit, secret_buffer& value, std::string& error) {
    // Up to limit bytes and a line end; one byte more tells a value that is
    // too long, and nothing past it is read.
    const std::size_t most = limit + 3;
    int read_error = 0;
    if (!read_at_most(fd, most, value, read_error)) {
        error = std::string("cannot read standard input: ") + std::strerror(read_error);
        return input_status::failed;
    }
    if (value.size() == most) {
        value.resize(0);
        return input_status::too_long;
    }
    std::size_t used = without_line_end(value.view()).size();
    if (used > limit) {
        value.resize(0);
        return input_status::too_long;
    }
    value.resize(used);
    return input_status::ok;
}
