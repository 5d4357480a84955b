// SPDX-License-Identifier: MIT
#include "../private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "../../base/printable.h"

// Group access stays allowed, so that the accounts of one group can share
// a key; only the bits for others refuse it.
namespace {

// The first field of the line of a database such as /etc/group or
// /etc/passwd whose third field is id; empty when there is none. The file
// is read, not the name service: no service's library is loaded into a
// program linked statically, or into a caller's threads.
std::string name_in(const char* path, unsigned long id) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while (text.size() < (std::size_t(1) << 22) && (n = ::read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    const std::string wanted = std::to_string(id);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::size_t third = line.find(':', second + 1);
        if (line.compare(second + 1, third == std::string::npos ? std::string::npos : third - second - 1, wanted) == 0)
            return line.substr(0, first);
    }
    return {};
}

// For a file this account may not read: when the file's group may read it
// and the account is not in that group, the command that puts it there.
// Only words for a message: the file is looked at by name, after the open
// that decided.
std::string group_hint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IRGRP) == 0) return {};
    if (st.st_gid == ::getegid()) return {};
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (gid_t g : groups)
            if (g == st.st_gid) return {};  // in the group already: the lack is elsewhere
    std::string group = name_in("/etc/group", st.st_gid);
    if (group.empty()) group = std::to_string(st.st_gid);
    std::string account = name_in("/etc/passwd", ::geteuid());
    if (account.empty()) account = "ACCOUNT";
    return "its group " + printable(group) + " may read it; add this account to that group with usermod -a -G " +
           printable(group) + " " + printable(account) +
           " (effective at the account's next login, or the service's next start)";
}

}  // namespace

private_file open_private_file(const std::string& path) {
    private_file result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.error = errno;
        if (result.error == EACCES) result.hint = group_hint(path);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        result.error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return result;
    }
    if ((st.st_mode & S_IRWXO) != 0) {
        ::close(fd);
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        result.refusal =
            std::string("is open to others (mode ") + mode + "); keep it private with chmod o-rwx " + printable(path);
        return result;
    }
    result.fd = fd;
    return result;
}
