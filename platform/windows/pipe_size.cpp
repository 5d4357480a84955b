// SPDX-License-Identifier: MIT
#include "../pipe_size.h"

// A pipe's size is fixed when it is made, by whoever makes it.
void enlarge_pipe(int fd, std::size_t size) {
    (void)fd;
    (void)size;
}
