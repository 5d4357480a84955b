#include "../private_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "../../common/report.h"

// Group access stays allowed, so that the accounts of one group can share
// a key; only the bits for others refuse it.
namespace {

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
    const struct group* g = ::getgrgid(st.st_gid);
    const struct passwd* p = ::getpwuid(::geteuid());
    std::string group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    std::string account = p != nullptr ? p->pw_name : std::to_string(::geteuid());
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
