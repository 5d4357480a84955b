/*
 * Walks the paths given on the command line, handing each regular file to the visitor with its
 * open descriptor and its stamp, and reporting every other case as a failure. With recursion on, a
 * directory's names are listed and sorted, then each is opened with openat relative to the
 * directory's own descriptor, so renaming a parent cannot redirect the walk. visit_opened and
 * walk_directory call each other, one level of depth per directory, and max_depth bounds how many
 * descriptors are held open at once.
 */
#include "../../tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../../report.h"
#include "file_stamp.h"

namespace {

// Deeper trees are refused rather than exhausting descriptors: each level
// keeps one open.
constexpr int max_depth = 256;

// O_NOFOLLOW makes a symbolic link fail with ELOOP instead of being opened, and O_NONBLOCK stops
// the open of a FIFO from waiting for a writer.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string join(const std::string& dir, const std::string& name) {
    // A trailing slash in the given path is not doubled: "a/" and "b" give "a/b", as do "a" and
    // "b".
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

void walk_directory(int dir_fd, const std::string& path, int depth, const tree_visitor& visitor);

// fd is owned here, and handed over with a regular file.
void visit_opened(int fd, const std::string& path, bool top, bool recursive, int depth, const tree_visitor& visitor) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        visitor.failure("cannot read " + printable(path) + ": " + std::strerror(errno));
    } else if (S_ISREG(st.st_mode)) {
        // The visitor takes the descriptor here; returning skips the close at the end.
        return visitor.file(fd, stamp_of(st), path);
    } else if (S_ISDIR(st.st_mode)) {
        // A directory found inside a walk always arrives with recursive true, so only a top-level
        // directory can take the first branch.
        if (!recursive)
            visitor.failure(printable(path) + " is a directory; give -r to go through the files in it");
        else if (depth >= max_depth)
            visitor.failure(printable(path) + " is more than " + std::to_string(max_depth) +
                            " directories deep; not walked");
        else
            walk_directory(fd, path, depth + 1, visitor);
    } else if (top) {
        visitor.failure(printable(path) + " is not a regular file; left as it is");
    }
    ::close(fd);
}

void walk_directory(int dir_fd, const std::string& path, int depth, const tree_visitor& visitor) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // read, and dir_fd stays open for the openat calls below.
    int copy = ::dup(dir_fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        visitor.failure("cannot read the directory " + printable(path) + ": " + std::strerror(errno));
        if (copy >= 0) ::close(copy);
        return;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; clearing errno first is what tells the
    // two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Links, FIFOs, sockets and devices are left unopened: opening a
        // device may act on it, and a link may lead out of the tree.
        unsigned char type = entry->d_type;
        // DT_UNKNOWN comes from file systems that do not fill d_type; such names are opened and
        // then judged by fstat in visit_opened.
        if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;
        names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) visitor.failure("cannot read the directory " + printable(path) + ": " + std::strerror(error));
    // Sorting gives the same visiting order on every run, whatever order the directory returns.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string child = join(path, name);
        int fd = ::openat(dir_fd, name.c_str(), open_flags);
        // ENOENT here means the name went away after it was listed, so it is passed over silently
        // like a link.
        if (fd < 0) {
            // A link (or a name now taken by one) is never followed.
            if (errno != ELOOP && errno != ENOENT)
                visitor.failure("cannot read " + printable(child) + ": " + std::strerror(errno));
            continue;
        }
        // With top false, a FIFO or device that slipped through as DT_UNKNOWN is closed without a
        // message.
        visit_opened(fd, child, false, true, depth, visitor);
    }
}

}  // namespace

void walk_paths(const std::vector<const char*>& paths, bool recursive, const tree_visitor& visitor) {
    for (const char* p : paths) {
        std::string path = p;
        int fd = ::open(p, open_flags);
        if (fd < 0) {
            int error = errno;
            // A top-level link is refused with a hint to name its target, since O_NOFOLLOW never
            // opens it.
            visitor.failure(error == ELOOP ? printable(path) + " is a symbolic link; give the file it leads to"
                                           : "cannot read " + printable(path) + ": " + std::strerror(error));
            continue;
        }
        visit_opened(fd, path, true, recursive, 0, visitor);
    }
}
