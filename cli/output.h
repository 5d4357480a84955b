// Writing a result (a digit text or a password) to a path or to standard
// output without losing what was there: a regular file is replaced whole or
// not at all, keeping its owner, mode, ACL and extended attributes, and a
// new one is readable by its owner only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

// The system calls the writer makes, so that tests can fail any one of them.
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
};

const file_ops& system_file_ops();

struct write_result {
    bool ok = true;
    std::string error;  // names the path and the cause
};

// path "-" is standard output. A regular file (or the file a symbolic link
// leads to) is replaced atomically; a missing file is created 0600; a
// FIFO, terminal or device is written in place. See stream_output.h.
write_result write_output(std::string_view path, std::span<const char> bytes,
                          const file_ops& ops = system_file_ops());

// The same for a command's result: a failure is reported on standard
// error. Returns the exit status, 0 or 4.
int write_text(std::string_view path, std::string_view text);
