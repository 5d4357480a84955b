// SPDX-License-Identifier: MIT
#include "file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The names of a file's extended attributes; an empty list where the file
// system has none.
bool attribute_names(int fd, std::vector<char>& names) {
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) return true;
        size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE) return false;  // grew in between: ask again
    }
}

template <typename F>
void for_each_name(const std::vector<char>& names, F f) {
    for (std::size_t i = 0; i < names.size();) {
        std::string_view name(names.data() + i);
        if (!name.empty()) f(std::string(name));
        i += name.size() + 1;
    }
}

bool contains(const std::vector<char>& names, const std::string& wanted) {
    bool found = false;
    for_each_name(names, [&](const std::string& name) { found |= name == wanted; });
    return found;
}

std::string cause(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The owner where we may give it (as root), the group where we are in it.
// A group we cannot keep would hand the group's permission bits to another
// group: refused unless those bits grant nothing.
bool carry_owner(const struct stat& old, int to, std::string& why) {
    if (::fchown(to, old.st_uid, old.st_gid) == 0) return true;
    if (::fchown(to, static_cast<uid_t>(-1), old.st_gid) == 0) return true;
    int error = errno;
    if ((old.st_mode & S_IRWXG) == 0) return true;
    why = cause("cannot keep the file's group, whose permission bits would then apply to another group", error);
    return false;
}

// The attributes of from, exactly: the ones a new file starts with (a
// directory's default ACL) go first.
bool carry_extended(int from, int to, const file_ops& ops, std::string& why) {
    std::vector<char> wanted, present;
    if (!attribute_names(from, wanted)) {
        why = cause("cannot list the file's extended attributes", errno);
        return false;
    }
    if (!attribute_names(to, present)) {
        why = cause("cannot list the new file's extended attributes", errno);
        return false;
    }
    bool ok = true;
    for_each_name(present, [&](const std::string& name) {
        if (!ok || contains(wanted, name)) return;
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            why = cause("cannot remove the attribute " + name + " that the new file was given", errno);
            ok = false;
        }
    });
    std::vector<char> value;
    for_each_name(wanted, [&](const std::string& name) {
        if (!ok) return;
        ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        }
        if (size < 0) {
            if (errno == ENODATA) return;  // removed in between
            why = cause("cannot read the attribute " + name, errno);
            ok = false;
            return;
        }
        if (ops.set_attribute(to, name.c_str(), value.data(), static_cast<std::size_t>(size)) != 0) {
            why = cause("cannot carry over the attribute " + name, errno);
            ok = false;
        }
    });
    return ok;
}

// Asks for mode and checks it was given: the kernel quietly drops setgid
// for a group the caller is not in.
bool set_mode(int fd, mode_t mode, const file_ops& ops, std::string& why) {
    struct stat now;
    if (ops.fchmod(fd, mode) != 0) {
        why = cause("cannot set the file's mode", errno);
        return false;
    }
    if (::fstat(fd, &now) != 0) {
        why = cause("cannot check the file's mode", errno);
        return false;
    }
    if ((now.st_mode & 07777) != mode) {
        why = "cannot keep the file's mode: the system did not allow all of its bits";
        return false;
    }
    return true;
}

}  // namespace

bool carry_attributes(int from, const struct stat& old, int to, const file_ops& ops, std::string& why) {
    // The owner first: changing it clears setuid and setgid, which the mode
    // then sets again.
    return carry_owner(old, to, why) && carry_extended(from, to, ops, why) &&
           set_mode(to, old.st_mode & 07777, ops, why);
}

bool set_new_file_mode(int fd, const file_ops& ops, std::string& why) { return set_mode(fd, 0600, ops, why); }
