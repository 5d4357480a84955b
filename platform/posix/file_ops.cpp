// SPDX-License-Identifier: MIT
#include "file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Overwrites the last six characters of name in place and returns the new descriptor, or -1 with
// errno set; a name shorter than six characters gives EINVAL.
int make_temp_in(int dir, char* name) {
    std::size_t size = std::strlen(name);
    if (size < 6) return errno = EINVAL, -1;
    char* x = name + size - 6;
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            // No entropy yet this early after boot: O_EXCL keeps the name
            // unique all the same, only easier to guess.
            auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt);
            // Each byte takes the seed after another three-bit right shift, so the six letters
            // still differ from one another and from one attempt to the next.
            for (unsigned char& r : random) r = static_cast<unsigned char>(seed >>= 3);
        }
        // Each random byte picks one of the 62 characters before the terminating NUL of letters.
        for (int i = 0; i < 6; ++i) x[i] = letters[random[i] % (sizeof letters - 1)];
        int fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Any error but EEXIST ends the search at once. A name already taken is tried again with
        // new letters, up to 100 times, and then the result is EEXIST.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return errno = EEXIST, -1;
}

}  // namespace

const file_ops& system_file_ops() {
    // Built once, on the first call, and the same table is returned every time after that.
    static const file_ops ops = {
        make_temp_in,
        ::write,
        ::fsync,
        ::fchmod,
        ::close,
        [](int dir, const char* from, const char* to, unsigned flags) {
            // Both directory arguments are dir, so a rename never moves a file out of it.
            return ::renameat2(dir, from, dir, to, flags);
        },
        [](int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); },
        [](int fd, const char* name, const void* value, size_t size) { return ::fsetxattr(fd, name, value, size, 0); },
        [](int fd, int type) { return ::fcntl(fd, F_SETLEASE, type); },
    };
    return ops;
}
