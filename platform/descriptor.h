// SPDX-License-Identifier: MIT
// Reading and closing a descriptor: standard input, and the files a run
// opens through the platform (key files, the baseline). Every platform's C
// runtime numbers the standard streams as POSIX does.
#pragma once

#include <cstddef>

constexpr int standard_input = 0;
constexpr int standard_output = 1;

// Reads up to size bytes into bytes, perhaps fewer although more are
// coming: how many were read, 0 at the end, or -1 with errno saying why
// (EINTR: nothing was read yet, ask again).
std::ptrdiff_t read_descriptor(int fd, void* bytes, std::size_t size);

void close_descriptor(int fd);

// Whether something (a file, a directory, ...) is there by that name, for
// a hint in a message only: nothing is decided or opened from it.
bool something_named(const char* path);
