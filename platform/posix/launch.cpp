// SPDX-License-Identifier: MIT
// exec on Linux. A private copy is a memfd: memory only, mode 0400,
// sealed, close-on-exec, held by pwcode alone. PROGRAM names it
// /proc/self/fd/D/M: D is a descriptor PROGRAM inherits, open on pwcode's
// own /proc/PID/fd, and M the copy's descriptor there. D stands for
// pwcode's process itself, not for its number: the path leads to
// pwcode's copy in a PID namespace whose /proc is another namespace's,
// and to nothing at all once pwcode is gone, whichever process is given
// its number next. The copy goes when pwcode goes, however that happens
// (a SIGKILL included), and PROGRAM can open it as often as it likes
// meanwhile.
#include "../launch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../base/printable.h"
#include "../../base/wipe.h"
#include "../read_at_most.h"
#include "../standard_streams.h"
#include "core_limit.h"

std::string_view exec_unavailable() { return {}; }

namespace {

// What happens while PROGRAM runs is said as every message is.
void report(std::string_view message) { write_standard_error(report_line(message)); }

// The most symbolic links followed for one name, as the kernel allows.
constexpr int max_links = 40;

struct descriptor_guard {
    int fd = -1;
    descriptor_guard() = default;
    explicit descriptor_guard(int f) : fd(f) {}
    descriptor_guard(const descriptor_guard&) = delete;
    descriptor_guard& operator=(const descriptor_guard&) = delete;
    ~descriptor_guard() { reset(-1); }
    void reset(int f) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

// Opens path for reading, one name at a time from a held directory, so
// that each symbolic link met is seen and judged: one that belongs to
// another user than root and pwcode's own is not followed. fd, or -1 with
// error (an errno) or refusal (what is wrong, to follow the path) set.
int open_by_trusted_links(const std::string& path, int& error, std::string& refusal) {
    descriptor_guard dir(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        error = errno;
        return -1;
    }
    std::vector<std::string> names;  // still to resolve, the next last
    auto push_path = [&names](std::string_view p) {
        std::vector<std::string> parts;
        std::size_t i = 0;
        while (i <= p.size()) {
            std::size_t slash = p.find('/', i);
            if (slash == std::string_view::npos) slash = p.size();
            parts.emplace_back(p.substr(i, slash - i));
            i = slash + 1;
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) names.push_back(std::move(*it));
    };
    push_path(path);
    const uid_t self = ::geteuid();
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.back());
        names.pop_back();
        bool last = names.empty();
        if (name.empty() || name == ".") {
            if (!last) continue;
            name.assign(1, '.');
        }
        if (last) {
            int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno != ELOOP) {
                error = errno;
                return -1;
            }
        }
        if (!last) {
            // As a directory first, which mounts an automounted one.
            int sub = ::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) {
                dir.reset(sub);
                continue;
            }
            if (errno != ENOTDIR) {
                error = errno;
                return -1;
            }
        }
        descriptor_guard here(::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (here.fd < 0 || ::fstat(here.fd, &st) != 0) {
            error = errno;
            return -1;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode)) {
                error = ENOTDIR;
                return -1;
            }
            dir.reset(here.fd);
            here.fd = -1;
            continue;
        }
        if (st.st_uid != 0 && st.st_uid != self) {
            refusal = "the symbolic link " + printable(name) + " on the way belongs to another user (uid " +
                      std::to_string(st.st_uid) + "), whose links pwcode does not follow; name the file itself";
            return -1;
        }
        // A link of /proc (/dev/stdin leads to /proc/self/fd/0) stands for
        // an open file, not for a name: it is followed as it stands.
        if (struct statfs fs{}; ::fstatfs(dir.fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            int fd = ::openat(dir.fd, name.c_str(),
                              last ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC : O_PATH | O_CLOEXEC);
            if (fd < 0) {
                error = errno;
                return -1;
            }
            if (last) return fd;
            dir.reset(fd);
            continue;
        }
        if (++links > max_links) {
            error = ELOOP;
            return -1;
        }
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(here.fd, "", target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return -1;
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (dir.fd < 0) {
                error = errno;
                return -1;
            }
        }
        // A link that was the last name leaves a last name behind it.
        if (last && (target.ends_with('/') || target.empty())) target += '.';
        push_path(target);
    }
    error = ENOENT;
    return -1;
}

// pwcode's own /proc/PID/fd, open for the lifetime of the process, which
// PROGRAM inherits to name its copies through.
int holder_directory = -1;

bool open_holder_directory(std::string& error) {
    if (holder_directory >= 0) return true;
    int fd = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string(
                    "cannot open /proc/self/fd, through which the program reaches its copy (is /proc "
                    "mounted?): ") +
                std::strerror(errno);
        return false;
    }
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) {
        ::close(fd);
        error = "/proc/self/fd, through which the program reaches its copy, is not on the proc file system";
        return false;
    }
    holder_directory = fd;
    return true;
}

}  // namespace

bool read_input_file(const std::string& path, std::size_t most, secret_buffer& content, std::string& error) {
    int open_error = 0;
    std::string refusal;
    int fd = open_by_trusted_links(path, open_error, refusal);
    if (fd < 0) {
        error = "cannot read " + printable(path) + ": " + (refusal.empty() ? std::strerror(open_error) : refusal);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "cannot read " + printable(path) + ": " + std::strerror(EISDIR)
                                    : printable(path) + " is not a regular file";
        ::close(fd);
        return false;
    }
    int read_error = 0;
    bool ok = read_at_most(fd, most + 1, content, read_error);
    ::close(fd);
    if (!ok) error = "cannot read " + printable(path) + ": " + std::strerror(read_error);
    return ok;
}

private_copy::private_copy(private_copy&& other) noexcept : fd(other.fd), path(std::move(other.path)) { other.fd = -1; }

private_copy& private_copy::operator=(private_copy&& other) noexcept {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    path = std::move(other.path);
    other.fd = -1;
    return *this;
}

private_copy::~private_copy() {
    if (fd >= 0) ::close(fd);
}

bool make_private_copy(std::string_view content, private_copy& copy, std::string& error) {
    if (!open_holder_directory(error)) return false;
    int fd = ::memfd_create("pwcode-private-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = std::string("cannot make a private copy in memory: ") + std::strerror(errno);
        return false;
    }
    copy.fd = fd;
    // Read-only before a byte is in it; libpq, ssh and others refuse a
    // secret file that the group or others may read.
    if (::fchmod(fd, S_IRUSR) != 0) {
        error = std::string("cannot make the private copy owner-only: ") + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot write the private copy: ") + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // What PROGRAM reads is what was decoded, for as long as it runs.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = std::string("cannot seal the private copy: ") + std::strerror(errno);
        return false;
    }
    copy.path = "/proc/self/fd/" + std::to_string(holder_directory) + "/" + std::to_string(fd);
    return true;
}

namespace {

// What a service manager sends: passed on to PROGRAM.
constexpr int forwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH};

// The signal mask pwcode started with, for PROGRAM, once HUP is held.
sigset_t mask_at_start;
bool reload_held = false;

// A HUP queued with this value asks for an answer: the status of the
// reload, queued back as SIGURG, whose default is to be ignored, so that a
// process that did not ask comes to no harm.
constexpr int reload_request = 0x70776872;
constexpr int reload_answer = SIGURG;

// Whether a HUP came since it was held or last taken; those that came are
// taken.
bool take_reload_signal() {
    if (!reload_held) return false;
    sigset_t hup;
    ::sigemptyset(&hup);
    ::sigaddset(&hup, SIGHUP);
    const struct timespec now {};
    bool took = false;
    while (::sigtimedwait(&hup, nullptr, &now) == SIGHUP) took = true;
    return took;
}

// A HUP taken by the handler that stands between unblocking it and the exec.
volatile sig_atomic_t hup_at_exec = 0;

int open_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool queue_signal(int process, int sig, int value) {
    siginfo_t info{};
    info.si_signo = sig;
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    info.si_value.sival_int = value;
    return ::syscall(SYS_pidfd_send_signal, process, sig, &info, 0) == 0;
}

// A state for the service manager that started pwcode and waits for its
// word (NOTIFY_SOCKET, a datagram socket by path or, after '@', in the
// abstract name space); nothing where there is none.
void tell_service_manager(std::string_view state) {
    const char* where = std::getenv("NOTIFY_SOCKET");
    if (where == nullptr || (where[0] != '/' && where[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(where);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, where, length);
    if (where[0] == '@') address.sun_path[0] = '\0';
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
}

// pwcode's environment without the removed names, then the assignments.
std::vector<char*> environment(launch_plan& plan) {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        std::string_view name = entry.substr(0, entry.find('='));
        bool removed = false;
        for (const std::string& r : plan.removed) removed = removed || name == r;
        if (!removed) env.push_back(*e);
    }
    for (secret_buffer& a : plan.assignments) {
        a.append(std::string_view("\0", 1));
        env.push_back(a.data());
    }
    env.push_back(nullptr);
    return env;
}

int not_started(const std::string& program, int error) {
    report("cannot run " + printable(program) + ": " + std::strerror(error));
    return error == ENOENT || error == ENOTDIR ? 127 : 126;
}

void wipe_assignments(launch_plan& plan) {
    for (secret_buffer& a : plan.assignments) a.clear();
}

// The key text given in the environment, wiped where the process started
// with it, which is what /proc/PID/environ shows.
void wipe_key_variable() {
    constexpr std::string_view prefix = "PWCODE_KEY=";
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, prefix.data(), prefix.size()) == 0)
            wipe(*e + prefix.size(), std::strlen(*e + prefix.size()));
}

// The process that sends PROGRAM TERM should pwcode end before it, killed
// (a death signal the kernel sends is dropped when PROGRAM is set-ID or has
// file capabilities; this one is not). It waits on a pipe whose other end
// pwcode alone holds, and signals PROGRAM through a process descriptor,
// which never leads to another process that is given its number.
struct watcher {
    pid_t pid = -1;
    int alive = -1;  // pwcode's end of the pipe
    watcher() = default;
    watcher(const watcher&) = delete;
    watcher& operator=(const watcher&) = delete;
    ~watcher() { stop(); }
    // Ended by pwcode itself: PROGRAM has ended, or was never started.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
        if (alive >= 0) ::close(alive);
        alive = -1;
    }
};

// Every descriptor but standard error and keep (two of them) closed.
void close_all_but(int a, int b) {
    if (a > b) std::swap(a, b);
    ::close(0);
    ::close(1);
    auto close_from = [](unsigned first, unsigned last) {
        if (first > last) return;
        if (::syscall(SYS_close_range, first, last, 0) == 0) return;
        struct rlimit open_files {};
        unsigned most = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur < 65536
                            ? static_cast<unsigned>(open_files.rlim_cur)
                            : 65536;
        for (unsigned fd = first; fd <= last && fd < most; ++fd) ::close(static_cast<int>(fd));
    };
    close_from(3, static_cast<unsigned>(a) - 1);
    close_from(static_cast<unsigned>(a) + 1, static_cast<unsigned>(b) - 1);
    close_from(static_cast<unsigned>(b) + 1, ~0U);
}

bool start_watcher(pid_t program, watcher& w) {
    int process = open_process(program);
    int alive[2];
    if (process < 0 || ::pipe2(alive, O_CLOEXEC) != 0) {
        report(std::string("cannot watch the program, to stop it should pwcode be killed: ") + std::strerror(errno));
        if (process >= 0) ::close(process);
        return false;
    }
    // Worded before the fork: the watcher only writes.
    const std::string lost = report_line(
        "pwcode ended before the program it ran (process " + std::to_string(program) +
        "), and the program cannot be sent TERM: it runs as another user now, whom only that user or root may "
        "stop");
    const std::string failed = report_line("pwcode ended before the program it ran (process " +
                                           std::to_string(program) + "), and the program could not be sent TERM");
    pid_t pid = ::fork();
    if (pid < 0) {
        report(std::string("cannot watch the program, to stop it should pwcode be killed: ") + std::strerror(errno));
        ::close(process);
        ::close(alive[0]);
        ::close(alive[1]);
        return false;
    }
    if (pid == 0) {
        // Nothing but SIGKILL ends it: a terminal's Ctrl-C, a service
        // manager's TERM to the whole group are pwcode's to pass on.
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        close_all_but(alive[0], process);
        char byte = 0;
        ssize_t n;
        while ((n = ::read(alive[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n == 0 && ::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
            const std::string& said = errno == EPERM ? lost : failed;
            [[maybe_unused]] ssize_t written = ::write(2, said.data(), said.size());
        }
        ::_exit(0);
    }
    ::close(process);
    ::close(alive[0]);
    w.pid = pid;
    w.alive = alive[1];
    return true;
}

// Reaps every child (pwcode may be process 1 of a container, the parent
// of every orphan there) until PROGRAM has ended; its wait status.
bool reaped(pid_t program, watcher& w, int& status) {
    for (;;) {
        int s = 0;
        pid_t pid = ::waitpid(-1, &s, WNOHANG);
        if (pid <= 0) return false;
        if (pid == w.pid) {
            w.pid = -1;
            report(
                "the process that stops the program should pwcode be killed has ended; should pwcode now be "
                "killed, the program keeps running");
        }
        if (pid == program) {
            status = s;
            return true;
        }
    }
}

// What the child tells pwcode when PROGRAM could not be started.
struct start_failure {
    int error = 0;
    int copy = -1;  // the copy whose path does not lead to it; -1: exec failed
};

// In the child, before PROGRAM replaces it: each path PROGRAM is given
// opens the copy pwcode holds, as PROGRAM will open it. Async-signal-safe.
bool paths_lead_to_copies(const launch_plan& plan, start_failure& failure) {
    for (std::size_t i = 0; i < plan.copies.size(); ++i) {
        const private_copy& c = plan.copies[i];
        failure.copy = static_cast<int>(i);
        int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            failure.error = errno;
            return false;
        }
        struct stat opened {
        }, held{};
        bool same = ::fstat(fd, &opened) == 0 && ::fstat(c.fd, &held) == 0 && opened.st_dev == held.st_dev &&
                    opened.st_ino == held.st_ino;
        ::close(fd);
        if (!same) {
            failure.error = EXDEV;
            return false;
        }
    }
    failure.copy = -1;
    return true;
}

// Fresh copies in the places of the old, at the same descriptors, so the
// paths PROGRAM was given lead to them from now on.
void replace_copies(launch_plan& plan, std::vector<private_copy>& fresh) {
    if (fresh.size() != plan.copies.size()) return;
    for (std::size_t i = 0; i < plan.copies.size(); ++i)
        if (::dup3(fresh[i].fd, plan.copies[i].fd, O_CLOEXEC) < 0)
            report(std::string("cannot put a fresh copy in place of the old: ") + std::strerror(errno));
    fresh.clear();
}

// Ends pwcode as PROGRAM ended: by the same signal, so that its parent (a
// shell, a service manager) sees what happened. Never with a core dump:
// pwcode is made not dumpable and its core limit is 0 whatever the signal.
int end_by(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    int sig = WTERMSIG(status);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit core {};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
    (void)::signal(sig, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(sig);
    // A signal whose default is not to end a process: said as a shell says it.
    return 128 + sig;
}

// HUP: the copies made again, then HUP passed on; the outcome told to the
// service manager, and to the process that asked, if one did.
void reload(launch_plan& plan, pid_t child, const siginfo_t& asked) {
    int status = 0;
    if (plan.remake) {
        std::vector<private_copy> fresh;
        status = plan.remake(fresh);
        if (status == 0) replace_copies(plan, fresh);
    }
    if (status == 0) {
        ::kill(child, SIGHUP);
        tell_service_manager("STATUS=Reloaded: the program has fresh copies and was sent HUP");
    } else {
        tell_service_manager(
            "STATUS=The last reload failed, as the log says: the program keeps its copies and was not sent HUP");
    }
    if (asked.si_code != SI_QUEUE || asked.si_value.sival_int != reload_request) return;
    int asker = open_process(asked.si_pid);
    if (asker < 0) return;
    (void)queue_signal(asker, reload_answer, status);
    ::close(asker);
}

int stay_as_parent(launch_plan& plan, std::vector<char*>& argv, std::vector<char*>& env) {
    sigset_t waited, before;
    ::sigemptyset(&waited);
    for (int s : forwarded) ::sigaddset(&waited, s);
    ::sigaddset(&waited, SIGCHLD);
    // An ignored SIGCHLD would reap PROGRAM before pwcode learnt its status.
    (void)::signal(SIGCHLD, SIG_DFL);
    // From here on a signal waits for PROGRAM, which it is then passed to.
    ::sigprocmask(SIG_BLOCK, &waited, &before);
    if (reload_held) before = mask_at_start;
    int failure[2], go[2];
    if (::pipe2(failure, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return launch_failed;
    }
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return launch_failed;
    }
    if (child == 0) {
        ::close(failure[0]);
        ::close(go[1]);
        char ready = 0;
        while (::read(go[0], &ready, 1) < 0 && errno == EINTR) {
        }
        // PROGRAM's copies are pwcode's: should pwcode end first, killed,
        // the watcher asks PROGRAM to stop (its paths lead nowhere then).
        if (::getppid() != parent) ::_exit(127);
        start_failure f;
        if (::fcntl(holder_directory, F_SETFD, 0) != 0) {
            f.error = errno;
            f.copy = 0;
        } else if (paths_lead_to_copies(plan, f)) {
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            restore_core_limit();
            ::execvpe(argv[0], argv.data(), env.data());
            f.error = errno;
        }
        [[maybe_unused]] ssize_t n = ::write(failure[1], &f, sizeof f);
        ::_exit(127);
    }
    ::close(failure[1]);
    ::close(go[0]);
    wipe_assignments(plan);
    wipe_key_variable();
    // pwcode keeps nothing secret in its memory now; /proc/PID/fd of a
    // process that is not dumpable is open to root alone, and PROGRAM
    // must reach its copies there. Its core limit stays 0: it dumps no
    // core all the same.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    // /proc gives a process's directories the owner its dumpable state
    // says when they are looked up by name; the directory held since the
    // copies were made still has root's, which a lookup through it does not
    // change. Looking it up by name again gives it pwcode's user.
    struct stat held {};
    (void)::stat("/proc/self/fd", &held);
    watcher w;
    if (!start_watcher(child, w)) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return launch_failed;
    }
    ::close(go[1]);
    start_failure f;
    ssize_t n;
    while ((n = ::read(failure[0], &f, sizeof f)) < 0 && errno == EINTR) {
    }
    ::close(failure[0]);
    int status = 0;
    if (n == static_cast<ssize_t>(sizeof f)) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (f.copy < 0) return not_started(plan.argv.front(), f.error);
        report("cannot give the program its copy: " + plan.copies[static_cast<std::size_t>(f.copy)].path + " " +
               (f.error == EXDEV ? std::string("leads to another file than the copy")
                                 : std::string("does not open: ") + std::strerror(f.error)) +
               "; nothing was started");
        return launch_failed;
    }
    tell_service_manager("READY=1\nSTATUS=The program runs with its copies");
    for (;;) {
        siginfo_t info{};
        int s = ::sigwaitinfo(&waited, &info);
        if (s < 0) continue;
        if (s == SIGCHLD) {
            if (reaped(child, w, status)) break;
            continue;
        }
        // A terminal sends its signals (Ctrl-C, a new size) to the whole
        // foreground group, PROGRAM included: passing them on would make
        // two. Nor is PROGRAM's own signal sent back to it.
        if (info.si_code == SI_KERNEL || info.si_pid == child) continue;
        if (s == SIGHUP) {
            reload(plan, child, info);
            continue;
        }
        ::kill(child, s);
    }
    w.stop();
    return end_by(status);
}

}  // namespace

int launch_program(launch_plan& plan) {
    if (take_reload_signal()) return launch_again;
    std::vector<char*> argv;
    for (std::string& a : plan.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // pwcode, PROGRAM's parent, is the process a service manager waits to
    // hear from; PROGRAM's own word would be refused as another process's.
    if (!plan.copies.empty()) plan.removed.emplace_back("NOTIFY_SOCKET");
    std::vector<char*> env = environment(plan);
    if (!plan.copies.empty()) return stay_as_parent(plan, argv, env);
    restore_core_limit();
    if (reload_held) {
        // PROGRAM takes pwcode's place from here: a HUP that comes now is
        // taken by a handler that the exec then drops, instead of ending
        // pwcode before PROGRAM has started.
        struct sigaction noted {};
        noted.sa_handler = [](int) { hup_at_exec = 1; };
        ::sigemptyset(&noted.sa_mask);
        ::sigaction(SIGHUP, &noted, nullptr);
        sigset_t held;
        ::sigprocmask(SIG_SETMASK, &mask_at_start, &held);
        if (hup_at_exec != 0) {
            hup_at_exec = 0;
            ::sigprocmask(SIG_SETMASK, &held, nullptr);
            (void)::signal(SIGHUP, SIG_DFL);
            return launch_again;
        }
    }
    ::execvpe(argv[0], argv.data(), env.data());
    int error = errno;
    wipe_assignments(plan);
    return not_started(plan.argv.front(), error);
}

void hold_reload_signal() {
    // A HUP that pwcode was started to ignore (nohup) stays ignored.
    struct sigaction now {};
    if (reload_held || ::sigaction(SIGHUP, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
    sigset_t hup;
    ::sigemptyset(&hup);
    ::sigaddset(&hup, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &hup, &mask_at_start) == 0) reload_held = true;
}

int reload_program(long pid) {
    const std::string process = "process " + std::to_string(pid);
    sigset_t answer;
    ::sigemptyset(&answer);
    ::sigaddset(&answer, reload_answer);
    ::sigprocmask(SIG_BLOCK, &answer, nullptr);
    descriptor_guard answers(::signalfd(-1, &answer, SFD_CLOEXEC));
    descriptor_guard target(open_process(static_cast<pid_t>(pid)));
    if (answers.fd < 0 || target.fd < 0) {
        report("cannot ask " + process + " to reload: " + std::strerror(errno));
        return launch_failed;
    }
    if (!queue_signal(target.fd, SIGHUP, reload_request)) {
        int error = errno;
        report("cannot ask " + process + " to reload: " + std::strerror(error) +
               (error == EPERM ? " (it runs as another user)" : ""));
        return launch_failed;
    }
    for (;;) {
        pollfd waits[2] = {{answers.fd, POLLIN, 0}, {target.fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            report("cannot wait for the answer of " + process + ": " + std::strerror(errno));
            return launch_failed;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            signalfd_siginfo got{};
            if (::read(answers.fd, &got, sizeof got) != static_cast<ssize_t>(sizeof got)) continue;
            // Anyone may queue a signal with any sender in it: only the
            // process asked answers, and it answers with a status.
            if (got.ssi_code == SI_QUEUE && static_cast<long>(got.ssi_pid) == pid) return got.ssi_int;
            continue;
        }
        if (waits[1].revents != 0) {
            report(process + " ended before it answered: nothing was reloaded");
            return launch_failed;
        }
    }
}
