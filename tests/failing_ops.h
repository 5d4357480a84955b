// SPDX-License-Identifier: MIT
// The writer's system calls with one step made to fail, chosen by
// `failing`: the old content must stay whole and no temporary file may
// remain, whichever step it is.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../platform/posix/file_ops.h"

enum class step { make_temp, write, fchmod, fsync, close, rename, set_attribute };
inline step failing;

inline file_ops failing_ops() {
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.make_temp = [](int d, char* t) {
        return failing == step::make_temp ? (errno = EACCES, -1) : real.make_temp(d, t);
    };
    ops.write = [](int fd, const void* d, size_t n) -> ssize_t {
        if (failing != step::write) return ::write(fd, d, n);
        // Half of it first, so that a partial file exists when it fails.
        static bool second = false;
        second = !second;
        if (second && n > 1) return ::write(fd, d, n / 2);
        errno = ENOSPC;
        return -1;
    };
    ops.fchmod = [](int fd, mode_t m) { return failing == step::fchmod ? (errno = EPERM, -1) : ::fchmod(fd, m); };
    ops.fsync = [](int fd) { return failing == step::fsync ? (errno = EIO, -1) : ::fsync(fd); };
    ops.close = [](int fd) {
        int r = ::close(fd);
        return failing == step::close ? (errno = EIO, -1) : r;
    };
    ops.rename = [](int d, const char* a, const char* b, unsigned f) {
        return failing == step::rename ? (errno = EXDEV, -1) : real.rename(d, a, b, f);
    };
    ops.set_attribute = [](int fd, const char* name, const void* v, size_t n) {
        return failing == step::set_attribute ? (errno = EPERM, -1) : real.set_attribute(fd, name, v, n);
    };
    return ops;
}
