// SPDX-License-Identifier: MIT
#include "pty_runner.h"

#include "child_signals.h"
#include "program_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

// Monotonic milliseconds, so a change of the wall clock cannot move the deadline; 2 s and
// 500000000 ns give 2500.
long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads what the terminal shows for up to wait_ms; false once the program
// has closed its side.
bool pump(int master, std::string& transcript, int wait_ms) {
    pollfd p{master, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    // A poll that times out or fails counts as still open; the callers' loops end on the deadline
    // instead.
    if (r <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
        transcript.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // EIO: no process has the terminal open any more.
    return n < 0 && errno == EINTR;
}

}  // namespace

pty_result run_on_pty(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<pty_step>& steps, int timeout_ms) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        default_signals();
        ::unsetenv("PWCODE_KEY");
        ::unsetenv("PWCODE_KEY_FILE");
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program_under_test()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program_under_test(), argv.data());
        std::_Exit(127);
    }
    pty_result result;
    // One deadline covers both the steps and the wait for the program to end.
    long long deadline = now_ms() + timeout_ms;
    std::size_t seen = 0;
    bool open = true;
    for (const pty_step& step : steps) {
        std::size_t found;
        // The search starts where the previous match ended, so each expected text must come after
        // the one before it.
        while ((found = result.transcript.find(step.expect, seen)) == std::string::npos && open && now_ms() < deadline)
            open = pump(master, result.transcript, 50);
        if (found == std::string::npos) {
            result.timed_out = true;
            break;
        }
        seen = found + step.expect.size();
        if (!step.type.empty()) {
            [[maybe_unused]] ssize_t n = ::write(master, step.type.data(), step.type.size());
        }
    }
    // A step that never matched leaves the remaining steps untyped, so the program is killed
    // rather than left waiting for input.
    if (result.timed_out) ::kill(pid, SIGKILL);
    // Until the program has gone, keep reading what it shows.
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (now_ms() > deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        // Once the terminal has closed there is nothing to read, so the loop sleeps 10 ms between
        // waitpid checks.
        if (!open || !pump(master, result.transcript, 50)) {
            open = false;
            ::usleep(10000);
        }
    }
    // Takes whatever output is still buffered without waiting, stopping as soon as poll finds
    // nothing more to read.
    while (open && pump(master, result.transcript, 0)) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
    }
    termios settings;
    // If tcgetattr fails, echo_after keeps its default of false.
    if (::tcgetattr(master, &settings) == 0) result.echo_after = (settings.c_lflag & ECHO) != 0;
    ::close(master);
    // A program killed by SIGKILL (9) gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
