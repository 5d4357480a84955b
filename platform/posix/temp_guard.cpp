// SPDX-License-Identifier: MIT
#include "temp_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace {

// Ending signals that arrive from outside: blocked around creating and
// renaming. The synchronous ones (a fault in this process) are caught too
// but never blocked, since blocking them is undefined.
constexpr int external_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
    SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

char pending_name[NAME_MAX + 1];
int pending_dir = -1;
volatile sig_atomic_t pending = 0;
bool installed = false;

extern "C" void remove_temp_and_stop(int signal) {
    if (pending) ::unlinkat(pending_dir, pending_name, 0);
    pending = 0;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    // Delivered again when the handler returns, now with its default action.
    (void)::raise(signal);
}

void external_set(sigset_t& set) {
    sigemptyset(&set);
    for (int s : external_signals) sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
}

// One system call for the usual case, a signal left at its default: a
// start-up of a single run makes some fifty of them. A signal ignored or
// caught by someone else gets its action back at once; the external ones
// are blocked meanwhile, and a fault cannot happen in between.
void catch_if_default(int signal, const struct sigaction& handler) {
    struct sigaction old {};
    if (::sigaction(signal, &handler, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) ::sigaction(signal, &old, nullptr);
}

void install_handlers() {
    if (installed) return;
    installed = true;
    struct sigaction handler {};
    handler.sa_handler = remove_temp_and_stop;
    external_set(handler.sa_mask);  // one cleanup at a time
    for (int s : external_signals) catch_if_default(s, handler);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catch_if_default(s, handler);
    for (int s : fault_signals) catch_if_default(s, handler);
}

}  // namespace

temp_guard_block::temp_guard_block() {
    sigset_t block;
    external_set(block);
    ::sigprocmask(SIG_BLOCK, &block, &saved_);
    install_handlers();
}

temp_guard_block::~temp_guard_block() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void guard_temp(int dir, const char* name) {
    std::size_t size = std::strlen(name);
    if (size >= sizeof pending_name) return;
    std::memcpy(pending_name, name, size + 1);
    pending_dir = dir;
    pending = 1;
}

void unguard_temp() { pending = 0; }
