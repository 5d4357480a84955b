// SPDX-License-Identifier: MIT
#include "../pipe_size.h"

#if defined(__linux__)
#include <fcntl.h>
#endif

void enlarge_pipe(int fd, std::size_t size) {
#if defined(__linux__)
    // Only ever larger; on anything but a pipe both calls fail, harmlessly,
    // and so does the second where the system allows less.
    int now = ::fcntl(fd, F_GETPIPE_SZ);
    if (now >= 0 && static_cast<std::size_t>(now) < size) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
#else
    (void)fd;
    (void)size;
#endif
}
