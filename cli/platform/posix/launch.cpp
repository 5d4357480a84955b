// exec on Linux. A private copy is a memfd: memory only, mode 0400,
// sealed, close-on-exec, held by pwcode alone and named to PROGRAM as
// /proc/PID/fd/N of pwcode, so that it goes when pwcode goes, however
// that happens (a SIGKILL included), and PROGRAM can open it as often
// as it likes meanwhile.
#include "../launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../../../base/wipe.h"
#include "../../common/read_at_most.h"
#include "../../common/report.h"
#include "../../common/status.h"
#include "core_limit.h"

std::string_view exec_unavailable() { return {}; }

bool read_input_file(const std::string& path, std::size_t most, secret_buffer& content, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + printable(path) + ": " + std::strerror(errno);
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
    copy.path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    return true;
}

namespace {

// What a service manager sends: passed on to PROGRAM.
constexpr int forwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH};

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

// Reaps every child (pwcode may be process 1 of a container, the parent
// of every orphan there) until PROGRAM has ended; its wait status.
bool reaped(pid_t program, int& status) {
    for (;;) {
        int s = 0;
        pid_t pid = ::waitpid(-1, &s, WNOHANG);
        if (pid <= 0) return false;
        if (pid == program) {
            status = s;
            return true;
        }
    }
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
    int failure[2], go[2];
    if (::pipe2(failure, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return exit_io;
    }
    pid_t child = ::fork();
    if (child < 0) {
        report(std::string("cannot start the program: ") + std::strerror(errno));
        return exit_io;
    }
    if (child == 0) {
        ::close(failure[0]);
        ::close(go[1]);
        char ready = 0;
        while (::read(go[0], &ready, 1) < 0 && errno == EINTR) {
        }
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execvpe(argv[0], argv.data(), env.data());
        int error = errno;
        [[maybe_unused]] ssize_t n = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    ::close(go[0]);
    wipe_assignments(plan);
    wipe_key_variable();
    // pwcode keeps nothing secret in its memory now; /proc/PID/fd of a
    // process that is not dumpable is open to root alone, and PROGRAM
    // must reach its copies there.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    ::close(go[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(failure[0]);
    int status = 0;
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return not_started(plan.argv.front(), error);
    }
    for (;;) {
        siginfo_t info{};
        int s = ::sigwaitinfo(&waited, &info);
        if (s < 0) continue;
        if (s == SIGCHLD) {
            if (reaped(child, status)) break;
            continue;
        }
        // A terminal sends its signals (Ctrl-C, a new size) to the whole
        // foreground group, PROGRAM included: passing them on would make two.
        if (info.si_code != SI_KERNEL) ::kill(child, s);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int launch_program(launch_plan& plan) {
    std::vector<char*> argv;
    for (std::string& a : plan.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env = environment(plan);
    restore_core_limit();
    if (!plan.copies.empty()) return stay_as_parent(plan, argv, env);
    ::execvpe(argv[0], argv.data(), env.data());
    int error = errno;
    wipe_assignments(plan);
    return not_started(plan.argv.front(), error);
}
