// SPDX-License-Identifier: MIT
#include "../terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The signal that interrupted the prompt. Set only by the handler below,
// reset at the start of every prompt: no state survives a call.
volatile sig_atomic_t caught_signal = 0;

extern "C" void on_signal(int signal) { caught_signal = signal; }

// Signals that end or suspend a process from the terminal: caught while
// echo is off so that it is turned back on first, then raised again.
constexpr int watched[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};
constexpr std::size_t watched_count = sizeof watched / sizeof watched[0];

void write_text(int fd, const char* text) {
    std::size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

enum class line_status { ok, end, interrupted, failed };

// One line from a terminal in canonical mode, a byte at a time so that
// nothing after the line end is consumed. The watched signals are blocked
// but while waiting in ppoll, so one cannot slip in between a check of
// caught_signal and a read that would then wait for ever.
line_status read_line(int fd, secret_buffer& line, const sigset_t& waiting_mask, int& error) {
    line.resize(0);
    char c = 0;
    line_status status = line_status::ok;
    for (;;) {
        if (caught_signal != 0) {
            status = line_status::interrupted;
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        if (::ppoll(&ready, 1, nullptr, &waiting_mask) < 0) {
            if (errno == EINTR) continue;
            error = errno;
            status = line_status::failed;
            break;
        }
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            status = line_status::failed;
            break;
        }
        if (n == 0) {
            if (line.size() == 0) status = line_status::end;
            break;
        }
        if (c == '\n') break;
        line.append({&c, 1});
    }
    wipe(&c, sizeof c);
    return status;
}

bool set_terminal(int fd, int when, const termios& settings) {
    for (;;) {
        if (::tcsetattr(fd, when, &settings) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

input_status read_from_terminal(int fd, const char* const* prompts, std::size_t count, secret_buffer* values,
                                std::string& error, bool stop_when_empty) {
    termios saved;
    if (::tcgetattr(fd, &saved) != 0) {
        error = std::string("cannot turn off echo on the terminal: ") + std::strerror(errno);
        return input_status::failed;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;

    int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    int out = tty >= 0 ? tty : STDERR_FILENO;

    input_status status = input_status::ok;
    std::size_t i = 0;
    for (bool again = true; again;) {
        again = false;
        caught_signal = 0;
        struct sigaction catcher {};
        catcher.sa_handler = on_signal;
        sigemptyset(&catcher.sa_mask);
        catcher.sa_flags = 0;
        struct sigaction previous[watched_count];
        bool installed[watched_count] = {};
        sigset_t blocked, waiting_mask;
        sigemptyset(&blocked);
        for (std::size_t s = 0; s < watched_count; ++s) sigaddset(&blocked, watched[s]);
        ::sigprocmask(SIG_BLOCK, &blocked, &waiting_mask);
        for (std::size_t s = 0; s < watched_count; ++s) {
            if (::sigaction(watched[s], nullptr, &previous[s]) != 0) continue;
            if (previous[s].sa_handler == SIG_IGN) continue;  // e.g. started with nohup
            installed[s] = ::sigaction(watched[s], &catcher, nullptr) == 0;
        }

        if (!set_terminal(fd, TCSAFLUSH, quiet)) {
            error = std::string("cannot turn off echo on the terminal: ") + std::strerror(errno);
            status = input_status::failed;
        }
        while (status == input_status::ok && i < count) {
            write_text(out, prompts[i]);
            int read_error = 0;
            line_status line = read_line(fd, values[i], waiting_mask, read_error);
            write_text(out, "\n");  // the line end typed was not echoed
            if (line == line_status::ok) {
                if (stop_when_empty && values[i].size() == 0) count = i + 1;
                ++i;
            } else if (line == line_status::end) {
                error = "no value was entered at the prompt";
                status = input_status::cancelled;
            } else if (line == line_status::interrupted) {
                error = "interrupted at the prompt";
                status = input_status::cancelled;
            } else {
                error = std::string("cannot read the terminal: ") + std::strerror(read_error);
                status = input_status::failed;
            }
        }

        // Echo back on, on every path.
        set_terminal(fd, TCSADRAIN, saved);
        for (std::size_t s = 0; s < watched_count; ++s)
            if (installed[s]) ::sigaction(watched[s], &previous[s], nullptr);
        // A signal that came while blocked acts now, with echo back on.
        ::sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);

        int signal = caught_signal;
        caught_signal = 0;
        if (signal != 0) {
            for (std::size_t v = i; v < count; ++v) values[v].resize(0);
            // Act on the signal as if it had not been caught: end, or stop
            // for a while (then ask again from the interrupted prompt).
            (void)::raise(signal);
            if (signal == SIGTSTP && status == input_status::cancelled) {
                status = input_status::ok;
                error.clear();
                again = true;
            }
        }
    }
    if (tty >= 0) ::close(tty);
    if (status != input_status::ok)
        for (std::size_t v = 0; v < count; ++v) values[v].resize(0);
    return status;
}
