// SPDX-License-Identifier: MIT
// The size of a pipe, where the platform lets a process choose it.
#pragma once

#include <cstddef>

// Asks for a pipe of at least size bytes, where the platform allows it.
// Anything but a pipe is left as it is, and a pipe is never made smaller.
void enlarge_pipe(int fd, std::size_t size);
