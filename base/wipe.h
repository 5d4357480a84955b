// SPDX-License-Identifier: MIT
// Clearing memory that held a password or key material, in a way the
// compiler may not drop as a dead store.
#pragma once

#include <cstddef>

void wipe(void* p, std::size_t n);
