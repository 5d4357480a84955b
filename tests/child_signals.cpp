// SPDX-License-Identifier: MIT
#include "child_signals.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

// Tries every signal number below NSIG rather than a fixed list, ignoring each failure, so any
// signal the test process ignores or handles gets its default action. Ignored signals and the
// blocked mask both carry over exec, which is why both are reset here.
void default_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // SIGKILL, SIGSTOP and the C library's own real-time signals refuse:
    // they are the default already.
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void default_signals(posix_spawnattr_t& attributes) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Polls every 10 ms instead of blocking, so a hung child cannot stall the test; past the bound the
// child is killed and then reaped, so no zombie is left.
int wait_bounded(pid_t pid, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
