// SPDX-License-Identifier: MIT
#include "../descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

// Returns what read returns: a byte count, 0 at end of file, or -1 with errno set.
std::ptrdiff_t read_descriptor(int fd, void* bytes, std::size_t size) { return ::read(fd, bytes, size); }

void close_descriptor(int fd) { ::close(fd); }

// True only for a non-empty path that lstat finds; a dangling symbolic link counts, since lstat
// does not follow it.
bool something_named(const char* path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::lstat(path, &st) == 0;
}
