// SPDX-License-Identifier: MIT
#include "output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../../base/printable.h"
#include "split_path.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int max_links = 40;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string join(const std::string& base, const std::string& dir) {
    if (dir.starts_with('/') || base == ".") return dir;
    return base + "/" + dir;
}

// The kernel's protected-symlink rule: in a sticky directory that everyone
// may write, follow only a link owned by the follower or by the directory's
// owner. Anyone can plant a link there, pointing anywhere.
bool may_follow(const struct stat& dir, const struct stat& link) {
    bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

}  // namespace

void output_target::clear() {
    close_fd(fd);
    close_fd(dir);
}

bool locate_output(std::string_view path, const std::string& shown, if_exists existing, const file_ops& ops,
                   output_target& target, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "cannot write " + shown + ": " + why;
        close_fd(target.fd);
        close_fd(target.dir);
        return false;
    };
    target.clear();
    if (path.empty()) return fail(std::strerror(ENOENT));
    auto [dir_path, name] = split(path);
    int base = AT_FDCWD;
    std::string shown_base = ".";
    for (int links = 0;; ++links) {
        if (name.empty() || name == "." || name == "..") return fail(std::strerror(EISDIR));
        int dir = ::openat(base, dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int open_error = errno;
        if (base != AT_FDCWD) ::close(base);
        if (dir < 0) {
            std::string why = std::strerror(open_error);
            // Which one: the file is made, never its directory.
            if (open_error == ENOENT)
                why += " (the directory " + printable(join(shown_base, dir_path)) + " does not exist)";
            return fail(why);
        }
        target.dir = dir;
        target.shown_dir = join(shown_base, dir_path);
        target.name = name;

        if (existing == if_exists::refuse) {
            // Any entry at all, a link or a FIFO included, is refused.
            struct stat entry;
            if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
                error = shown + " already exists; it is never replaced";
                target.clear();
                return false;
            }
            if (errno != ENOENT) return fail(std::strerror(errno));
            return true;
        }
        int fd = ops.open(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd >= 0) {
            target.fd = fd;
            if (::fstat(fd, &target.st) != 0) return fail(std::strerror(errno));
            if (!S_ISREG(target.st.st_mode)) {
                // Written in place: blocking from here on.
                int flags = ::fcntl(fd, F_GETFL);
                if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            }
            return true;
        }
        int why = errno;
        if (why == ENOENT) return true;  // a new file
        if (why == ENXIO) {
            // A FIFO with no reader yet (or a socket): wait for a reader,
            // then make sure it is still the same FIFO.
            struct stat before, after;
            if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISFIFO(before.st_mode))
                return fail(std::strerror(ENXIO));
            fd = ops.open(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
            if (fd < 0) return fail(std::strerror(errno));
            target.fd = fd;
            if (::fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino)
                return fail("it was replaced while pwcode opened it");
            target.st = after;
            return true;
        }
        if (why != ELOOP) return fail(std::strerror(why));

        // The name is a symbolic link (or something O_NOFOLLOW refuses):
        // read it through one descriptor of the link itself.
        if (links == max_links) return fail(std::strerror(ELOOP));
        int link = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link < 0) return fail(std::strerror(errno));
        struct stat link_st, dir_st;
        char text[PATH_MAX];
        ssize_t size = -1;
        bool is_link = ::fstat(link, &link_st) == 0 && S_ISLNK(link_st.st_mode);
        if (is_link) size = ::readlinkat(link, "", text, sizeof text);
        ::close(link);
        if (!is_link) return fail("it changed while pwcode looked at it");
        // A link of /proc to a file some process holds open (/proc/*/fd/N,
        // reached from /dev/stdout by another spelling, or a link to it):
        // replacing the file it names would take it from under that
        // descriptor, losing what the file held.
        if (struct statfs fs; ::fstatfs(dir, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC)
            return fail(
                "it is a link of /proc to an open file, which pwcode does not follow; "
                "name a descriptor of pwcode as /dev/fd/N");
        if (size < 0) return fail(std::strerror(errno));
        if (static_cast<std::size_t>(size) >= sizeof text) return fail(std::strerror(ENAMETOOLONG));
        if (::fstat(dir, &dir_st) != 0) return fail(std::strerror(errno));
        if (!may_follow(dir_st, link_st))
            return fail(
                "refusing to follow a symbolic link in a world-writable sticky directory "
                "that belongs neither to you nor to the directory's owner");
        std::string_view leads_to(text, static_cast<std::size_t>(size));
        if (leads_to.empty()) return fail(std::strerror(ENOENT));
        shown_base = target.shown_dir;
        target.dir = -1;
        base = dir;  // the link's target is relative to the link's directory
        split_path next = split(leads_to);
        dir_path = std::move(next.dir);
        name = std::move(next.name);
        // A link to a missing file is refused rather than created: the
        // caller named a link, not a new file.
        struct stat probe;
        if (::fstatat(base, std::string(leads_to).c_str(), &probe, 0) != 0 && errno == ENOENT) {
            ::close(base);
            return fail("it is a symbolic link to a missing file");
        }
    }
}
