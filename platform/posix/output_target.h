// SPDX-License-Identifier: MIT
// Finding the file an output path names, from descriptors only.
//
// The directory that holds the final name is opened once, and the name is
// looked at in it with openat and O_NOFOLLOW: an existing file is opened
// for writing (which checks that the caller may write it) and everything
// about it is then read from that descriptor. A symbolic link as the final
// name is followed here, one link at a time, from a descriptor of the link
// itself; a link that the kernel's protected-symlink rule would refuse is
// refused whatever the system's setting. Nothing is decided from a second
// look at a path, which another user could have changed in between.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "../stream_output.h"
#include "file_ops.h"

struct output_target {
    int dir = -1;           // the directory holding name
    std::string name;       // the final name, no slash, not a link
    std::string shown_dir;  // the directory as a person would name it
    int fd = -1;            // the existing file opened for writing; -1: there is none
    struct stat st {};      // of fd

    output_target() = default;
    output_target(const output_target&) = delete;
    output_target& operator=(const output_target&) = delete;
    ~output_target() { clear(); }
    void clear();  // closes both descriptors
};

// Fills target (cleared first) for path. On failure returns false and error
// says why, naming shown (the path as given, quoted by printable()).
bool locate_output(std::string_view path, const std::string& shown, if_exists existing, const file_ops& ops,
                   output_target& target, std::string& error);
