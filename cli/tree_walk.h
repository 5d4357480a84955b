// The files named on the command line, and with -r every regular file in
// the directories among them, each handed over as one open descriptor.
//
// Every name is opened with O_NOFOLLOW and judged by fstat on that
// descriptor, never by a second look at the path. A symbolic link inside a
// tree is never followed, so a walk cannot leave the tree; its target, when
// inside the tree, is visited under its own name. FIFOs, sockets and
// devices inside a tree are skipped without being opened.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

struct tree_visitor {
    // A regular file, open for reading; st is of fd, path names it for
    // messages and for the writer.
    std::function<void(int fd, const struct stat& st, const std::string& path)> file;
    // Something that could not be opened or walked: one message, naming it.
    std::function<void(const std::string& message)> failure;
};

// Visits each path in order; a directory only when recursive (else it is a
// failure), its entries in byte order of their names.
void walk_paths(const std::vector<const char*>& paths, bool recursive, const tree_visitor& visitor);
