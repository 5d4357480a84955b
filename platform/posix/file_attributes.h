// SPDX-License-Identifier: MIT
// Giving a replacement file everything the file it replaces had: owner,
// group, permission bits (setuid, setgid and sticky included), its ACL and
// its other extended attributes. What cannot be given is refused, never
// silently dropped: a replacement must not widen who may read it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "file_ops.h"

// Makes to (a new file of ours) like from, whose status is old. On failure
// returns false and why says what could not be carried over.
bool carry_attributes(int from, const struct stat& old, int to, const file_ops& ops, std::string& why);

// A new file's mode: 0600, whatever the umask.
bool set_new_file_mode(int fd, const file_ops& ops, std::string& why);
