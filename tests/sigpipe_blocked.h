// SPDX-License-Identifier: MIT
// While a test writes to a program's input, the program may close it:
// the write must fail with EPIPE rather than SIGPIPE ending the test. The
// signal is blocked in the writing thread only, and one it raised is taken
// before unblocking, so that the process-wide disposition stays as it was
// and no child inherits an ignored SIGPIPE.
#pragma once

#include <signal.h>
#include <time.h>

class sigpipe_blocked {
public:
    sigpipe_blocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~sigpipe_blocked() {
        timespec now{};
        if (!was_pending_) (void)::sigtimedwait(&pipe_, nullptr, &now);
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    sigpipe_blocked(const sigpipe_blocked&) = delete;
    sigpipe_blocked& operator=(const sigpipe_blocked&) = delete;

private:
    sigset_t pipe_, saved_;
    bool was_pending_ = false;
};
