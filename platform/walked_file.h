// SPDX-License-Identifier: MIT
// A regular file found by the tree walk, handed to its visitor open for
// reading, with what the writer needs to replace it where it was found.
#pragma once

#include <string>

#include "file_lease.h"
#include "file_stamp.h"

struct walked_file {
    int fd = -1;       // open for reading; the walk closes it after the visitor, unless set to -1
    file_stamp seen;   // of fd
    std::string path;  // as a person would name it, for messages
    // The directory that holds the file, open while the visitor runs, and
    // the file's name in it: the POSIX writer replaces the file there, so
    // no name is ever resolved again from the top, and a path of any
    // length can be rewritten. Windows has no use for them (dir is -1): its
    // writer goes by path and checks the file again.
    int dir = -1;
    std::string name;
    lease_status lease = lease_status::unavailable;  // on fd, when the walk was asked for one
};
