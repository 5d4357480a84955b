// The files named on the command line, and with -r every regular file in
// the directories among them, each handed over as one open descriptor.
//
// Every name is opened once, without following a link, and judged from
// that descriptor or handle, never by a second look at the path. A symbolic
// link (on Windows any reparse point) inside a tree is never followed, so a
// walk cannot leave the tree; its target, when inside the tree, is visited
// under its own name. FIFOs, sockets and devices inside a tree are skipped
// without being opened. cli/platform/*/tree_walk.cpp says how.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_stamp.h"

struct tree_visitor {
    // A regular file, open for reading; seen is of fd, path names it for
    // messages and for the writer. fd is the visitor's to close, as soon as
    // it is read: Windows cannot replace a file that is open.
    std::function<void(int fd, const file_stamp& seen, const std::string& path)> file;
    // Something that could not be opened or walked: one message, naming it
    // as printable() (report.h) shows a name.
    std::function<void(const std::string& message)> failure;
};

// Visits each path in order; a directory only when recursive (else it is a
// failure), its entries in byte order of their names.
void walk_paths(const std::vector<const char*>& paths, bool recursive, const tree_visitor& visitor);
