// SPDX-License-Identifier: MIT
// The credential server on Linux: an AF_UNIX stream socket, SO_PEERCRED for
// who connected, getpeername for the address the peer bound, and socket
// activation by the documented variables (no library of the service
// manager's).
#include "../credential_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../../base/printable.h"
#include "../read_at_most.h"

namespace {

// The first descriptor the service manager passes.
constexpr int first_passed_descriptor = 3;

// Gives the message for an errno value; callers that close a descriptor first save errno and pass
// the saved value, since close may change errno.
std::string error_text(int error) { return std::strerror(error); }

// A refusal: fd stays -1 and error holds the message, which is how every failure of the two socket
// functions is returned.
listening_socket failed(std::string message) {
    listening_socket s;
    s.error = std::move(message);
    return s;
}

// Accepts only a whole non-negative decimal number: "1" gives 1, while a null or empty text, "1x",
// "-1" or a number past long's range gives false.
bool parse_count(const char* text, long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= 0;
}

// -1 when getsockopt fails (descriptor 3 not open, or not a socket), and -1 matches no domain,
// type or flag tested against it, so such a descriptor is refused.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
    return value;
}

// Zeroes the address first and refuses a path of sizeof sun_path bytes or more, so the last byte
// of sun_path is always a terminating zero.
bool fill_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Whether a server listens at the path: a connection that is refused says
// the socket was left behind.
bool someone_listens(const sockaddr_un& address) {
    // Without a probe socket nothing can be told, so someone is taken to listen and the path is
    // left alone.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;
    // Only a refused connection or a vanished name counts as left behind; any other failure (a
    // full backlog, no permission) is taken as a live server.
    bool listening = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                     (errno != ECONNREFUSED && errno != ENOENT);
    ::close(probe);
    return listening;
}

// The umask 0177 takes every bit but the owner's read and write from the socket file's mode; errno
// is saved across the restore so the caller sees bind's own error.
int bind_owner_only(int fd, const sockaddr_un& address) {
    // The socket file takes its mode from the umask: owner-only from the
    // start, never widened for a moment.
    mode_t old = ::umask(0177);
    int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int saved = errno;
    ::umask(old);
    errno = saved;
    return result;
}

}  // namespace

// An empty view means serve can run here.
std::string_view serve_unavailable() { return {}; }

listening_socket inherited_socket(bool& passed) {
    // Set false first so that every early return below says that nothing was handed over.
    passed = false;
    const char* pid_text = std::getenv("LISTEN_PID");
    long pid = 0, count = 0;
    // LISTEN_PID must be this process: variables inherited from a parent that was handed sockets
    // are not taken as its own.
    if (!parse_count(pid_text, pid) || pid != static_cast<long>(::getpid())) return {};
    if (!parse_count(std::getenv("LISTEN_FDS"), count) || count == 0) return {};
    // From here on a failure is reported rather than ignored, so the caller does not make a socket
    // of its own; the variables are removed so that programs started later do not take them for
    // theirs.
    passed = true;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // Two or more sockets are refused outright: with LISTEN_FDS=2 the message names 2.
    if (count != 1)
        return failed("the service manager passed " + std::to_string(count) +
                      " sockets; serve takes one (one ListenStream= in the socket unit)");
    int fd = first_passed_descriptor;
    if (int_option(fd, SOL_SOCKET, SO_DOMAIN) != AF_UNIX || int_option(fd, SOL_SOCKET, SO_TYPE) != SOCK_STREAM)
        return failed("the socket the service manager passed is not a local stream socket (ListenStream=PATH)");
    if (int_option(fd, SOL_SOCKET, SO_ACCEPTCONN) != 1)
        return failed("the socket the service manager passed is not listening (the socket unit needs Accept=no)");
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    listening_socket s;
    s.fd = fd;
    s.named = "the socket from the service manager";
    return s;
}

listening_socket socket_at_path(const std::string& path) {
    sockaddr_un address{};
    if (!fill_address(path, address))
        return failed("the socket path " + printable(path) + " is empty or longer than " +
                      std::to_string(sizeof address.sun_path - 1) + " bytes");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("cannot make a socket: " + error_text(errno));
    int bound = bind_owner_only(fd, address);
    // EADDRINUSE: something already has that name, so it is looked at before anything is removed.
    if (bound != 0 && errno == EADDRINUSE) {
        struct stat st {};
        // lstat does not follow a link, so a symbolic link at path counts as not a socket and is
        // refused.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            ::close(fd);
            return failed(printable(path) + " exists and is not a socket; give another --socket");
        }
        if (someone_listens(address)) {
            ::close(fd);
            return failed("a server listens on " + printable(path) + " already");
        }
        (void)::unlink(path.c_str());
        bound = bind_owner_only(fd, address);
    }
    // errno is saved before close, which may change it.
    if (bound != 0) {
        int saved = errno;
        ::close(fd);
        return failed("cannot make the socket " + printable(path) + ": " + error_text(saved));
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        int saved = errno;
        ::close(fd);
        return failed("cannot listen on " + printable(path) + ": " + error_text(saved));
    }
    listening_socket s;
    s.fd = fd;
    s.named = printable(path);
    return s;
}

namespace {

// Set by the handler, read by accept_peer; volatile sig_atomic_t so a write from the handler is
// seen.
volatile sig_atomic_t stop_asked = 0;

void ask_to_stop(int) { stop_asked = 1; }

}  // namespace

// The mask set here is the calling thread's, and threads started later inherit it, which is why
// this must come before any thread starts.
void catch_stop_signals() {
    // Blocked but while waiting for a connection: a stop never cuts a
    // system call short elsewhere, and is never missed between the look at
    // the flag and the wait.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // No SA_RESTART: the signal ends ppoll with EINTR, which sends accept_peer back to look at the
    // flag.
    struct sigaction action {};
    action.sa_handler = ask_to_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool started_by_system_manager() { return ::getppid() == 1; }

accept_outcome accept_peer(int listener, peer_connection& peer, std::string& error) {
    // Reset so that nothing of an earlier connection is left when credentials or address cannot be
    // had.
    peer = {};
    // waiting is the current mask without TERM and INT: ppoll unblocks them only while it waits,
    // atomically, so a stop after the flag is looked at still ends the wait.
    sigset_t waiting;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    for (;;) {
        if (stop_asked != 0) return accept_outcome::stopping;
        pollfd p{listener, POLLIN, 0};
        // A null timeout waits without limit; only a connection or a stop signal ends the wait.
        int ready = ::ppoll(&p, 1, nullptr, &waiting);
        if (ready < 0 && errno != EINTR) {
            error = "cannot wait for a connection: " + error_text(errno);
            return accept_outcome::failed;
        }
        // EINTR (or zero ready) goes round again, to the flag.
        if (ready <= 0) continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer.fd = fd;
            break;
        }
        // An aborted connection, or one gone between ppoll and accept4, just means waiting for the
        // next.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EAGAIN) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Connections close as their answers go: wait for one.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        error = "cannot accept a connection: " + error_text(errno);
        return accept_outcome::failed;
    }
    // SO_PEERCRED gives the peer's credentials as they were when it connected; a short answer
    // leaves known false.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred) {
        peer.known = true;
        peer.uid = cred.uid;
        peer.pid = cred.pid;
    }
    // A peer that bound no address gives just the family, so address stays empty; otherwise the
    // bytes are copied exactly as length counts them, so an abstract name keeps its leading zero
    // byte.
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getpeername(peer.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        length > offsetof(sockaddr_un, sun_path) && length <= sizeof address)
        peer.address.assign(address.sun_path, length - offsetof(sockaddr_un, sun_path));
    return accept_outcome::peer;
}

unsigned long own_user_id() { return ::geteuid(); }

// Each pass sets SO_SNDTIMEO to the time left plus one microsecond, so a remainder below a
// microsecond does not become zero, which would mean no limit: 2.5 s left gives {2, 500001}.
bool send_before(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        auto micro = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
        timeval limit{static_cast<time_t>(micro / 1000000), static_cast<suseconds_t>(micro % 1000000)};
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // MSG_NOSIGNAL: a peer that went away gives EPIPE instead of SIGPIPE ending the server.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send that timed out returns -1 with EAGAIN and ends here; a partial send drops what
        // went and tries again with the time left.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void close_connection(int fd) {
    if (fd >= 0) ::close(fd);
}

bool read_policy_file(const std::string& path, std::size_t most, std::string& text, std::string& error) {
    // O_NONBLOCK keeps a FIFO at path from blocking the open; links are followed here, and every
    // check below is made on what was opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the policy " + printable(path) + ": " + error_text(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read the policy " + printable(path) + ": " + error_text(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "the policy " + printable(path) + " is not a regular file";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "the policy " + printable(path) +
                " may be written by others than its owner; keep it so with chmod go-w " + printable(path);
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = "the policy " + printable(path) + " belongs to uid " + std::to_string(st.st_uid) +
                ", who could rewrite it; it must be root's (or the server's own)";
    } else {
        secret_buffer content;
        int read_error = 0;
        // Reading most + 1 bytes tells a file of more than most bytes from one of exactly most:
        // with most 4096, 4097 bytes read means too large.
        if (!read_at_most(fd, most + 1, content, read_error)) {
            error = "cannot read the policy " + printable(path) + ": " + error_text(read_error);
        } else if (content.size() > most) {
            error = "the policy " + printable(path) + " is larger than " + std::to_string(most) + " bytes";
        } else {
            text.assign(content.data(), content.size());
            ok = true;
        }
    }
    ::close(fd);
    return ok;
}

namespace {

// Who besides root (or this server's user) may change what a directory
// or file says; empty when no one. For the file of an owner_may_write rule
// its owner is not counted.
std::string who_else_writes(const struct stat& st, bool owner_counts) {
    // Judges a stat of a directory or file: with owner_counts false the owner's uid is not looked
    // at, only the group and other write bits.
    const unsigned long own = ::geteuid();
    const bool trusted_owner = st.st_uid == 0 || st.st_uid == own;
    if (owner_counts && !trusted_owner) return "its owner, uid " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    // In a sticky directory of root's, others may add names but not
    // rename or remove anyone else's; what the walk opens next is judged
    // on its own.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0) return {};
    if ((st.st_mode & S_IWOTH) != 0) return "every user";
    return "the group gid " + std::to_string(st.st_gid) + " (or an access control list)";
}

}  // namespace

bool read_source_file(const std::string& path, std::size_t most, bool owner_may_write, secret_buffer& content,
                      std::string& error) {
    const std::string shown = printable(path);
    // The walk starts at / and takes names from there, so a relative path has nothing to start
    // from.
    if (path.empty() || path[0] != '/') {
        error = shown + " is not an absolute path";
        return false;
    }
    // One name at a time from the root, none of them followed if it is a
    // symbolic link, and each directory judged by what was opened.
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = "cannot open /: " + error_text(errno);
        return false;
    }
    const std::string remedy = "; only root decides what a unit gets: ";
    std::size_t start = 1;
    int fd = -1;
    for (;;) {
        struct stat st {};
        if (::fstat(dir, &st) != 0) {
            error = "cannot read " + shown + ": " + error_text(errno);
            ::close(dir);
            return false;
        }
        // The directory whose descriptor is being judged: for "/etc/app/key", "/" first, then
        // "/etc", then "/etc/app".
        std::string above = start == 1 ? std::string("/") : path.substr(0, start - 1);
        if (std::string who = who_else_writes(st, true); !who.empty()) {
            const std::string dir_shown = printable(above);
            error = "refused " + shown;
            error += ": the directory " + dir_shown;
            error += " above it may be changed by " + who;
            error += remedy;
            error += "make it root's and writable by root alone (chown root " + dir_shown;
            error += "; chmod go-w " + dir_shown;
            error += "), or keep the file in a directory that is";
            ::close(dir);
            return false;
        }
        std::size_t slash = path.find('/', start);
        std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool last = slash == std::string::npos;
        // Only the last name is opened for reading; with O_PATH and O_DIRECTORY a symbolic link on
        // the way fails with ENOTDIR, the file itself with ELOOP, hence both in the message.
        int flags = last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY;
        int next = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before the directory is closed; the directory is closed whether or not
        // the next name opened, its place taken by next.
        int saved = errno;
        ::close(dir);
        if (next < 0) {
            error = saved == ELOOP || saved == ENOTDIR
                        ? "cannot read " + shown + ": a symbolic link (or a file) where " +
                              (last ? "the file" : "a directory") +
                              " should be; links are not followed here: name the file by its real path"
                        : "cannot read " + shown + ": " + error_text(saved);
            return false;
        }
        if (last) {
            fd = next;
            break;
        }
        dir = next;
        start = slash + 1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = shown + " is not a regular file";
        ::close(fd);
        return false;
    }
    // With owner_may_write the owner is not counted, but a group or other write bit still refuses
    // the file.
    if (std::string who = who_else_writes(st, !owner_may_write); !who.empty()) {
        error = "refused " + shown;
        error += ": it may be changed by " + who;
        error += remedy;
        if (owner_may_write) {
            error += "keep it writable by its owner alone (chmod go-w " + shown;
            error += ")";
        } else {
            error += "make it root's and writable by root alone (chown root " + shown;
            error += "; chmod go-w " + shown;
            error +=
                "); an application's own configuration file that its account must write takes owner-may-write on "
                "its rule (NAME= ... owner-may-write)";
        }
        ::close(fd);
        return false;
    }
    int read_error = 0;
    // Up to most + 1 bytes, so the caller can tell a file larger than most by content's size; the
    // size is not judged here.
    bool ok = read_at_most(fd, most + 1, content, read_error);
    ::close(fd);
    if (!ok) error = "cannot read " + shown + ": " + error_text(read_error);
    return ok;
}
