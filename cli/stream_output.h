// Output written in blocks as a run goes, to standard output or to a file.
//
// "-" is standard output. A regular file (or the file a symbolic link leads
// to) is written to a temporary file beside it, which commit() gives the old
// file's owner, mode, ACL and extended attributes and renames over it; a
// missing file becomes a new 0600 file the same way; a FIFO, terminal or
// device is written in place. Everything is decided from descriptors (see
// output_target.h), and commit() replaces nothing if the name no longer
// leads to the file that was opened: another user may have swapped it. A
// run that does not commit, or is stopped by a signal, leaves no temporary
// file and the target as it was.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output.h"
#include "output_target.h"

class stream_output {
public:
    // ops: the system calls to make, so that tests can fail any one of them.
    explicit stream_output(const file_ops& ops = system_file_ops()) : ops_(&ops) {}
    stream_output(const stream_output&) = delete;
    stream_output& operator=(const stream_output&) = delete;
    ~stream_output();  // abandons an uncommitted temporary file

    // Finds the target and creates the temporary file; nothing is replaced
    // yet. On failure error() names the path and the cause. With
    // if_exists::refuse only a new file is written: an existing name, even
    // one that appears while the run goes on, is left alone.
    bool open(std::string_view path, if_exists existing = if_exists::replace);
    bool write(std::span<const char> bytes);
    // For a file rewritten from its own content: commit() then replaces
    // nothing unless the target is still the file seen, with the same size,
    // modification and change times, checked on its open descriptor just
    // before the rename. Call after open(); false (error() says why) when
    // the target found is not that file at all.
    bool expect_unchanged(const struct stat& seen);
    // Flushes to disk and renames the temporary file over the target.
    bool commit();
    // Removes the temporary file, if any; the target stays as it was.
    void abandon();

    const std::string& error() const { return error_; }

private:
    bool fail(int error);
    bool fail(const std::string& why);
    bool replace();

    const file_ops* ops_;
    std::string shown_;      // the path as given, for messages
    output_target target_;   // where the name is, and the file it names now
    std::string temp_;       // the temporary file's name in target_.dir, while open
    int fd_ = -1;            // what is written
    bool owns_fd_ = false;
    bool refused_ = false;  // expect_unchanged() found another file: write and commit fail
    std::optional<struct stat> seen_;  // given by expect_unchanged()
    std::string error_;
};
