// SPDX-License-Identifier: MIT
#include "../file_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "file_ops.h"

lease_status take_read_lease(int fd, const file_ops& ops) {
    // Taking a lease makes this process the target of SIGIO when it
    // breaks, and SIGIO ends a run. Breaks are asked for with F_GETLEASE
    // instead: the owner is cleared with the signal held back, and a
    // signal raised in between is taken off.
    sigset_t io, saved;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    ::pthread_sigmask(SIG_BLOCK, &io, &saved);
    int taken = ops.set_lease(fd, F_RDLCK);
    int error = errno;
    if (taken == 0) {
        ::fcntl(fd, F_SETOWN, 0);
        if (!sigismember(&saved, SIGIO)) {
            const timespec now{};
            while (::sigtimedwait(&io, nullptr, &now) == SIGIO) {
            }
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (taken == 0) return lease_status::held;
    return error == EAGAIN ? lease_status::in_use : lease_status::unavailable;
}

bool lease_broken(int fd) { return ::fcntl(fd, F_GETLEASE) != F_RDLCK; }

void drop_lease(int fd, const file_ops& ops) { ops.set_lease(fd, F_UNLCK); }
