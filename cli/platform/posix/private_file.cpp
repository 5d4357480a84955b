#include "../private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "../../common/report.h"

// Group access stays allowed, so that the accounts of one group can share
// a key; only the bits for others refuse it.
private_file open_private_file(const std::string& path) {
    private_file result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.error = errno;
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
