// SPDX-License-Identifier: MIT
#include "../standard_streams.h"
#include "core_limit.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool closed_at_start[3];

struct rlimit core_at_start {
    RLIM_INFINITY, RLIM_INFINITY
};
bool core_limit_known = false;

}  // namespace

bool prepare_process() {
    // Only the soft limit: the hard one stays, so that a program pwcode
    // starts can be given back the limit pwcode was started with.
    core_limit_known = ::getrlimit(RLIMIT_CORE, &core_at_start) == 0;
    struct rlimit none {
        0, core_limit_known ? core_at_start.rlim_max : 0
    };
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed_at_start[fd] = true;
        // The lowest free descriptor: this one, as the lower ones are open.
        // Close-on-exec, as no descriptor pwcode was given can be: output
        // named /dev/stdout is then refused like "-" (process_descriptor.h).
        int null = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (null != fd) return false;
    }
    return true;
}

void restore_core_limit() {
    if (core_limit_known) ::setrlimit(RLIMIT_CORE, &core_at_start);
}

bool standard_input_was_closed() { return closed_at_start[0]; }
bool standard_output_was_closed() { return closed_at_start[1]; }

void write_standard_error(std::string_view line) {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}
