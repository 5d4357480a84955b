// SPDX-License-Identifier: MIT
#include "wipe.h"

// The one place that knows which call each platform offers for it; kept
// out of the header so that no other file sees the platform's headers.
#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

void wipe(void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
#if defined(_WIN32)
    SecureZeroMemory(p, n);
#else
    explicit_bzero(p, n);
#endif
}
