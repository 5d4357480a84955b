// SPDX-License-Identifier: MIT
// Output written in blocks as a run goes, to standard output or to a file.
//
// "-" is standard output. A regular file is written to a temporary file
// beside it, which commit() gives the old file's access rights and renames
// over it; a missing file becomes a new file readable by its owner only
// the same way; a pipe, terminal or device is written in place. Everything
// is decided from one opened descriptor or handle, and commit() replaces
// nothing if the name no longer leads to the file that was opened: another
// user may have swapped it. A run that does not commit, or is stopped by a
// signal or Ctrl-C, leaves no temporary file and the target as it was.
//
// The platform's writer (platform/*/stream_output.cpp) says what each
// of these means there.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "file_ops.h"
#include "file_stamp.h"
#include "walked_file.h"

// What to do when the name exists already.
enum class if_exists {
    replace,  // replace the file it names
    refuse,   // fail: only a new file is written, never through a link
};

class stream_output {
public:
    // ops: the system calls to make, so that tests can fail any one of them.
    explicit stream_output(const file_ops& ops = system_file_ops());
    stream_output(const stream_output&) = delete;
    stream_output& operator=(const stream_output&) = delete;
    ~stream_output();  // abandons an uncommitted temporary file

    // Finds the target and creates the temporary file; nothing is replaced
    // yet. On failure error() names the path (quoted by printable()) and
    // the cause. With if_exists::refuse only a new file is written: an
    // existing name, even one that appears while the run goes on, is left
    // alone.
    bool open(std::string_view path, if_exists existing = if_exists::replace);
    bool write(std::span<const char> bytes);
    // For a file rewritten from its own content: commit() then replaces
    // nothing unless the target is still the file seen, with the same size,
    // modification and change times, checked on its open descriptor or
    // handle just before the rename. Call after open(); false (error() says
    // why) when the target found is not that file at all.
    bool expect_unchanged(const file_stamp& seen);
    // For a file the tree walk found, to be replaced by a new version of
    // its content: the temporary file goes beside it, in the directory it
    // was found in, and nothing else is opened for writing. Refused at once
    // unless the name there still leads to the file that was read (which
    // the caller must be allowed to write), and commit() replaces nothing
    // unless it still does, unchanged as expect_unchanged() says and, with
    // a lease on file.fd, with no writer come since. On Windows file.fd is
    // closed first and the file found again by its path.
    bool open_rewrite(walked_file& file);
    // Flushes to disk and renames the temporary file over the target.
    bool commit();
    // Removes the temporary file, if any; the target stays as it was.
    void abandon();

    const std::string& error() const;

    // The platform's own state: the target, the temporary file, the
    // descriptor or handle written.
    struct state;

private:
    std::unique_ptr<state> state_;
};
