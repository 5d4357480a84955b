// SPDX-License-Identifier: MIT
#include "../random_bytes.h"

#include <sys/random.h>

#include <cerrno>

bool random_bytes(unsigned char* out, std::size_t size) {
    while (size > 0) {
        // Blocks only until the kernel's pool is first seeded, as a key needs.
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
