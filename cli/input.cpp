#include "input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool read_at_most(int fd, std::size_t most, secret_buffer& into, int& error) {
    secret_buffer buffer(most < 64 * 1024 ? most : 64 * 1024);
    std::size_t used = 0;
    while (used < most) {
        if (used == buffer.size()) {
            // A fresh buffer of the exact size: growing in place would
            // reserve twice the old one, far past the limit.
            secret_buffer bigger(buffer.size() < most / 2 ? 2 * buffer.size() : most);
            std::memcpy(bigger.data(), buffer.data(), used);
            buffer = std::move(bigger);
        }
        ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            into.resize(0);
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    buffer.resize(used);
    into = std::move(buffer);
    return true;
}

input_status read_all(int fd, std::size_t limit, secret_buffer& value, std::string& error) {
    // Up to limit bytes and a line end; one byte more tells a value that is
    // too long, and nothing past it is read.
    const std::size_t most = limit + 3;
    int read_error = 0;
    if (!read_at_most(fd, most, value, read_error)) {
        error = std::string("cannot read standard input: ") + std::strerror(read_error);
        return input_status::failed;
    }
    std::size_t used = value.size();
    if (used == most) {
        value.resize(0);
        return input_status::too_long;
    }
    if (used > 0 && value.data()[used - 1] == '\n') {
        --used;
        if (used > 0 && value.data()[used - 1] == '\r') --used;
    }
    if (used > limit) {
        value.resize(0);
        return input_status::too_long;
    }
    value.resize(used);
    return input_status::ok;
}
