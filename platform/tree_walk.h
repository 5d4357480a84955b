// SPDX-License-Identifier: MIT
// The files named on the command line, and with -r every regular file in
// the directories among them, each handed over as one open descriptor.
//
// Every name is opened once, without following a link, and judged from
// that descriptor or handle, never by a second look at the path. A symbolic
// link (on Windows any reparse point) inside a tree is never followed, so a
// walk cannot leave the tree; its target, when inside the tree, is visited
// under its own name. FIFOs, sockets and devices inside a tree are skipped
// without being opened; a name that was a regular file when its directory
// was listed and is something else when opened is reported. A name inside
// a tree that is, as its directory entry gives it, that of the temporary
// file the writer makes (temporary_name.h) and not a directory's is
// passed over unopened: a half-written copy left by a run that was killed. Each file comes
// with the directory it was found in, so the writer can replace it there.
// platform/*/tree_walk.cpp says how.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "walked_file.h"

struct tree_visitor {
    // A regular file, open for reading; valid while the visitor runs.
    std::function<void(walked_file& file)> file;
    // Something that could not be opened or walked: one message, naming it
    // as printable() (report.h) shows a name.
    std::function<void(const std::string& message)> failure;
    // A temporary file of an earlier run, passed over: its path, as a
    // person would name it. May be empty.
    std::function<void(const std::string& path)> passed_over;
    // Set: a read lease is taken on each file with these system calls,
    // before its stamp is read, for a visitor that will rewrite it.
    const file_ops* lease_with = nullptr;
};

// Visits each path in order; a directory only when recursive (else it is a
// failure), its entries in byte order of their names.
void walk_paths(const std::vector<const char*>& paths, bool recursive, const tree_visitor& visitor);
