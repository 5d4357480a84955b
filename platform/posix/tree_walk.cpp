// SPDX-License-Identifier: MIT
#include "../tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "../../base/printable.h"
#include "../temporary_name.h"
#include "file_stamp.h"
#include "split_path.h"

namespace {

// Deeper trees are refused rather than exhausting descriptors: each level
// keeps one open.
constexpr int max_depth = 256;

constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string join(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

void walk_directory(int dir_fd, const std::string& path, int depth, const tree_visitor& visitor);

// Where an opened name was found: the directory holding it (-1 for a path
// given without one that can be held, such as "/"), its name there, and
// whether the listing called it a regular file.
struct found {
    int dir = -1;
    std::string name;
    bool listed_regular = false;
};

// fd is owned here, and handed over with a regular file.
void visit_opened(int fd, const std::string& path, const found& where, bool top, bool recursive, int depth,
                  const tree_visitor& visitor) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        visitor.failure("cannot read " + printable(path) + ": " + std::strerror(errno));
    } else if (S_ISREG(st.st_mode)) {
        walked_file file{fd, stamp_of(st), path, where.dir, where.name};
        if (visitor.lease_with != nullptr) {
            // Anything written before the lease shows in the stamp taken after it.
            file.lease = take_read_lease(fd, *visitor.lease_with);
            if (::fstat(fd, &st) == 0) file.seen = stamp_of(st);
        }
        visitor.file(file);
        if (file.fd >= 0) ::close(file.fd);
        return;
    } else if (S_ISDIR(st.st_mode)) {
        if (!recursive) visitor.failure(printable(path) + " is a directory; give -r to go through the files in it");
        else if (depth >= max_depth)
            visitor.failure(printable(path) + " is more than " + std::to_string(max_depth) +
                            " directories deep; not walked");
        else walk_directory(fd, path, depth + 1, visitor);
    } else if (top) {
        visitor.failure(printable(path) + " is not a regular file; left as it is");
    } else if (where.listed_regular) {
        // Opened without blocking and never read: someone swapped it in.
        visitor.failure(printable(path) +
                        " was replaced by something that is not a regular file while pwcode "
                        "went through the directory; left as it is");
    }
    ::close(fd);
}

void walk_directory(int dir_fd, const std::string& path, int depth, const tree_visitor& visitor) {
    int copy = ::dup(dir_fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        visitor.failure("cannot read the directory " + printable(path) + ": " + std::strerror(errno));
        if (copy >= 0) ::close(copy);
        return;
    }
    std::vector<std::pair<std::string, bool>> names;  // with whether it is listed as a regular file
    std::vector<std::string> left_over;               // temporary files of an earlier run
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Links, FIFOs, sockets and devices are left unopened: opening a
        // device may act on it, and a link may lead out of the tree.
        unsigned char type = entry->d_type;
        if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;
        // Never opened: a half-written copy of a file beside it.
        if (type != DT_DIR && is_temporary_name(name)) {
            left_over.emplace_back(name);
            continue;
        }
        names.emplace_back(name, type == DT_REG);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) visitor.failure("cannot read the directory " + printable(path) + ": " + std::strerror(error));
    std::sort(left_over.begin(), left_over.end());
    if (visitor.passed_over)
        for (const std::string& name : left_over) visitor.passed_over(join(path, name));
    std::sort(names.begin(), names.end());
    for (const auto& [name, regular] : names) {
        std::string child = join(path, name);
        int fd = ::openat(dir_fd, name.c_str(), open_flags);
        if (fd < 0) {
            // A link (or a name now taken by one) is never followed.
            if (errno != ELOOP && errno != ENOENT)
                visitor.failure("cannot read " + printable(child) + ": " + std::strerror(errno));
            continue;
        }
        visit_opened(fd, child, {dir_fd, name, regular}, false, true, depth, visitor);
    }
}

// A path from the command line opened in the directory that holds it, which
// is kept for the writer; the directory part may lead through links, as the
// caller named it, the final name may not.
int open_given(const std::string& path, found& where) {
    auto [dir, name] = split(path);
    if (name.empty() || name == "." || name == "..") return ::open(path.c_str(), open_flags);
    where.dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (where.dir < 0) return -1;
    where.name = std::move(name);
    return ::openat(where.dir, where.name.c_str(), open_flags);
}

}  // namespace

void walk_paths(const std::vector<const char*>& paths, bool recursive, const tree_visitor& visitor) {
    for (const char* p : paths) {
        std::string path = p;
        found where;
        int fd = open_given(path, where);
        if (fd < 0) {
            int error = errno;
            visitor.failure(error == ELOOP ? printable(path) + " is a symbolic link; give the file it leads to"
                                           : "cannot read " + printable(path) + ": " + std::strerror(error));
        } else {
            visit_opened(fd, path, where, true, recursive, 0, visitor);
        }
        if (where.dir >= 0) ::close(where.dir);
    }
}
