// SPDX-License-Identifier: MIT
#include "../helper_thread.h"

#include <pthread.h>
#include <signal.h>

std::thread start_helper(std::function<void()> work) {
    // A new thread starts with the mask of the one that makes it: block
    // everything but the faults for the moment of its creation.
    sigset_t all, saved;
    sigfillset(&all);
    for (int s : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) sigdelset(&all, s);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    struct restore {
        sigset_t* saved;
        ~restore() { ::pthread_sigmask(SIG_SETMASK, saved, nullptr); }
    } back{&saved};
    return std::thread(std::move(work));
}
