// SPDX-License-Identifier: MIT
// Reading a descriptor to its end or to a limit: for standard input and for
// key files, which the library reads too.
#include "read_at_most.h"

#include <cerrno>
#include <cstring>

#include "descriptor.h"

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
        std::ptrdiff_t n = read_descriptor(fd, buffer.data() + used, buffer.size() - used);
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
