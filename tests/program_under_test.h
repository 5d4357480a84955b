// SPDX-License-Identifier: MIT
// The pwcode that the tests start: the one built, or, with PWCODE_PROGRAM
// set, another (the installed package's /usr/bin/pwcode, or the build's
// program under valgrind). No allocation: a forked child may call it.
#pragma once

#include <cstdlib>

inline const char* program_under_test() {
    const char* p = std::getenv("PWCODE_PROGRAM");
    return p != nullptr && *p != '\0' ? p : PWCODE_EXE;
}
