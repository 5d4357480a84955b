// Output written in blocks as a run goes, with the rules of write_output
// (output.h): "-" is standard output; a regular file (or the file a
// symbolic link leads to) is written to a temporary file beside it and
// renamed over it only by commit(), keeping its permission bits; a missing
// file becomes a new 0600 file the same way; a FIFO, terminal or device is
// written in place. A run that does not commit leaves no temporary file and
// the target as it was.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>
#include <string_view>

#include "output.h"

class stream_output {
public:
    // ops: the system calls to make, so that tests can fail any one of them.
    explicit stream_output(const file_ops& ops = system_file_ops()) : ops_(&ops) {}
    stream_output(const stream_output&) = delete;
    stream_output& operator=(const stream_output&) = delete;
    ~stream_output();  // abandons an uncommitted temporary file

    // Checks the target and creates the temporary file; nothing is replaced
    // yet. On failure error() names the path and the cause.
    bool open(std::string_view path);
    bool write(std::span<const char> bytes);
    // Flushes to disk and renames the temporary file over the target.
    bool commit();
    // Removes the temporary file, if any; the target stays as it was.
    void abandon();

    const std::string& error() const { return error_; }

private:
    bool fail(int error);

    const file_ops* ops_;
    std::string shown_;   // the path as given, for messages
    std::string target_;  // the file to replace (a link resolved)
    std::string temp_;    // the temporary file beside it, while open
    int fd_ = -1;
    bool owns_fd_ = false;
    bool has_old_ = false;
    struct stat old_ {};
    std::string error_;
};
