// SPDX-License-Identifier: MIT
// The system calls the POSIX writer makes, as plain function pointers so
// that tests can fail any one of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "../file_ops.h"

struct file_ops {
    // Creates the file name in dir, its trailing XXXXXX made unique, with
    // mode 0600 and O_EXCL, as mkstemp does.
    int (*make_temp)(int dir, char* name);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*close)(int fd);
    // renameat2 within one directory; flags 0 or RENAME_NOREPLACE.
    int (*rename)(int dir, const char* from, const char* to, unsigned flags);
    int (*open)(int dir, const char* name, int flags, mode_t mode);
    int (*set_attribute)(int fd, const char* name, const void* value, size_t size);
    // fcntl F_SETLEASE: type F_RDLCK or F_UNLCK.
    int (*set_lease)(int fd, int type);
};
