// Writing a result (a digit text or a password) to a path or to standard
// output without losing what was there: a regular file is replaced whole or
// not at all, and a new one is readable by its owner only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

// The system calls the writer makes, so that tests can fail any one of them.
struct file_ops {
    int (*make_temp)(char* path_template);  // creates a 0600 file, as mkstemp does
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*open)(const char* path, int flags, mode_t mode);
};

const file_ops& system_file_ops();

struct write_result {
    bool ok = true;
    std::string error;  // names the path and the cause
};

// path "-" is standard output. A regular file (or the file a symbolic link
// leads to) is replaced atomically and keeps its permission bits; a missing
// file is created 0600; anything else (a FIFO, a terminal, a device) is
// written in place.
write_result write_output(std::string_view path, std::span<const char> bytes,
                          const file_ops& ops = system_file_ops());

// The same for a command's result: a failure is reported on standard
// error. Returns the exit status, 0 or 4.
int write_text(std::string_view path, std::string_view text);
