#include "stream_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A run stopped by a signal (Ctrl-C, a hang-up, kill) while a temporary
// file is open would leave it behind; the handler removes it and lets the
// signal go on to do what it would have done. Signals already ignored
// (nohup) or caught by someone else are left alone.
constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP};
char pending_temp[PATH_MAX + 32];
volatile sig_atomic_t temp_pending = 0;
bool guarded[3];

extern "C" void remove_temp_and_stop(int signal) {
    if (temp_pending) ::unlink(pending_temp);
    (void)::signal(signal, SIG_DFL);
    (void)::raise(signal);
}

void guard_temp(const std::string& temp) {
    if (temp.size() >= sizeof pending_temp) return;
    std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    temp_pending = 1;
    for (int i = 0; i < 3; ++i) {
        struct sigaction old {};
        guarded[i] = ::sigaction(stopping_signals[i], nullptr, &old) == 0 && old.sa_handler == SIG_DFL;
        if (!guarded[i]) continue;
        struct sigaction handler {};
        handler.sa_handler = remove_temp_and_stop;
        sigemptyset(&handler.sa_mask);
        ::sigaction(stopping_signals[i], &handler, nullptr);
    }
}

void unguard_temp() {
    if (!temp_pending) return;
    for (int i = 0; i < 3; ++i)
        if (guarded[i]) (void)::signal(stopping_signals[i], SIG_DFL);
    temp_pending = 0;
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

stream_output::~stream_output() { abandon(); }

bool stream_output::fail(int error) {
    error_ = "cannot write " + shown_ + ": " + std::strerror(error);
    return false;
}

bool stream_output::open(std::string_view path) {
    abandon();
    error_.clear();
    has_old_ = false;
    if (path == "-") {
        shown_ = "standard output";
        fd_ = STDOUT_FILENO;
        owns_fd_ = false;
        return true;
    }
    shown_ = std::string(path);
    target_ = shown_;
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0) {
        int error = errno;
        struct stat link;
        if (error == ENOENT && ::lstat(target_.c_str(), &link) == 0) {
            error_ = "cannot write " + shown_ + ": it is a symbolic link to a missing file";
            return false;
        }
        if (error != ENOENT) return fail(error);
    } else {
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // A FIFO, terminal or device cannot be replaced: written in place.
            fd_ = ops_->open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
            if (fd_ < 0) return fail(errno);
            owns_fd_ = true;
            return true;
        }
        // Replacing goes through the directory; the file's own write
        // permission still decides, as it would for writing in place.
        if (::access(target_.c_str(), W_OK) != 0) return fail(errno);
        char resolved[PATH_MAX];
        if (::realpath(target_.c_str(), resolved) == nullptr) return fail(errno);
        target_ = resolved;
        old_ = st;
        has_old_ = true;
    }
    std::string name = directory_of(target_) + "/.pwcode-XXXXXX";
    int fd = ops_->make_temp(name.data());  // 0600
    if (fd < 0) return fail(errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    guard_temp(name);
    temp_ = std::move(name);
    fd_ = fd;
    owns_fd_ = true;
    return true;
}

bool stream_output::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ops_->write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n == 0 ? EIO : errno);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool stream_output::commit() {
    if (temp_.empty()) {
        // Standard output or a file written in place.
        bool ok = true;
        if (owns_fd_ && ops_->close(fd_) != 0) ok = fail(errno);
        fd_ = -1;
        owns_fd_ = false;
        return ok;
    }
    bool ok = true;
    if (has_old_) {
        ok = ops_->fchmod(fd_, old_.st_mode & 07777) == 0;
        // Keep the owner when we may (running as root); otherwise the file
        // becomes ours, which is what replacing it means.
        if (ok && ::fchown(fd_, old_.st_uid, old_.st_gid) != 0) errno = 0;
    }
    if (ok) ok = ops_->fsync(fd_) == 0;
    int error = errno;
    if (ops_->close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    fd_ = -1;
    owns_fd_ = false;
    if (ok && ops_->rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp_.c_str());
        temp_.clear();
        unguard_temp();
        return fail(error);
    }
    temp_.clear();
    unguard_temp();
    // Make the rename itself durable; the data is already safe either way.
    int dir = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void stream_output::abandon() {
    if (owns_fd_ && fd_ >= 0) ops_->close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
        unguard_temp();
    }
}
