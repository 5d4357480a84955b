#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

write_result failure(std::string_view path, int error) {
    return {false, "cannot write " + std::string(path) + ": " + std::strerror(error)};
}

bool write_all(const file_ops& ops, int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ops.write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes a temporary file beside target and renames it over target, so that
// target holds either its old content or the whole new one.
write_result replace_file(std::string_view shown, const std::string& target, std::span<const char> bytes,
                          const struct stat* old, const file_ops& ops) {
    std::string name = directory_of(target) + "/.pwcode-XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    int fd = ops.make_temp(temp.data());
    if (fd < 0) return failure(shown, errno);

    bool written = write_all(ops, fd, bytes);
    if (written && old != nullptr) {
        written = ops.fchmod(fd, old->st_mode & 07777) == 0;
        // Keep the owner when we may (running as root); otherwise the
        // file becomes ours, which is what replacing it means.
        if (written && fchown(fd, old->st_uid, old->st_gid) != 0) errno = 0;
    }
    if (written) written = ops.fsync(fd) == 0;
    int error = errno;
    if (ops.close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ops.rename(temp.data(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temp.data());
        return failure(shown, error);
    }
    // Make the rename itself durable; the data is already safe either way.
    int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

write_result write_in_place(std::string_view shown, const std::string& path, std::span<const char> bytes,
                            const file_ops& ops) {
    int fd = ops.open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return failure(shown, errno);
    bool written = write_all(ops, fd, bytes);
    int error = errno;
    if (ops.close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) return failure(shown, error);
    return {};
}

}  // namespace

const file_ops& system_file_ops() {
    static const file_ops ops = {::mkstemp, ::write, ::fsync, ::fchmod, ::close, ::rename,
                                 [](const char* p, int f, mode_t m) { return ::open(p, f, m); }};
    return ops;
}

write_result write_output(std::string_view path, std::span<const char> bytes, const file_ops& ops) {
    if (path == "-") {
        if (!write_all(ops, STDOUT_FILENO, bytes)) return failure("standard output", errno);
        return {};
    }
    std::string target(path);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        int error = errno;
        struct stat link;
        if (error == ENOENT && ::lstat(target.c_str(), &link) == 0)
            return {false, "cannot write " + target + ": it is a symbolic link to a missing file"};
        if (error != ENOENT) return failure(path, error);
        return replace_file(path, target, bytes, nullptr, ops);
    }
    if (S_ISDIR(st.st_mode)) return failure(path, EISDIR);
    if (!S_ISREG(st.st_mode)) return write_in_place(path, target, bytes, ops);
    // Replacing goes through the directory; the file's own write permission
    // still decides, as it would for writing in place.
    if (::access(target.c_str(), W_OK) != 0) return failure(path, errno);
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) return failure(path, errno);
    return replace_file(path, resolved, bytes, &st, ops);
}
