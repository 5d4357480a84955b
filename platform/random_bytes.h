// SPDX-License-Identifier: MIT
// Random bytes from the operating system's cryptographic source.
#pragma once

#include <cstddef>

// Fills size bytes at out; false when the source fails (errno says why
// where the platform has one).
bool random_bytes(unsigned char* out, std::size_t size);
