// SPDX-License-Identifier: MIT
#include "../environment.h"

#include <cstdlib>

const char* environment_setting(const char* name) {
#ifdef __GLIBC__
    // Gives null in secure execution, as for a set-ID program, whatever the environment holds.
    return secure_getenv(name);
#else
    return std::getenv(name);
#endif
}
