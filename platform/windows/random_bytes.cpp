// SPDX-License-Identifier: MIT
#include "../random_bytes.h"

#include <cerrno>

#include "windows_text.h"
// After windows.h, which it needs.
#include <bcrypt.h>

bool random_bytes(unsigned char* out, std::size_t size) {
    while (size > 0) {
        ULONG chunk = size < (1u << 30) ? static_cast<ULONG>(size) : (1u << 30);
        // The system's own generator, as keys need; no algorithm handle to open.
        if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            errno = EIO;
            return false;
        }
        out += chunk;
        size -= chunk;
    }
    return true;
}
