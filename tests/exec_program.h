// The pwcode that the exec tests run: the one built, or, with
// PWCODE_PROGRAM set, another (the installed package's /usr/bin/pwcode).
#pragma once

#include <cstdlib>
#include <string>

inline std::string program_under_test() {
    const char* p = std::getenv("PWCODE_PROGRAM");
    return p != nullptr && *p != '\0' ? p : PWCODE_EXE;
}
