// SPDX-License-Identifier: MIT
// Windows has no set-user-ID programs: the environment is the user's own.
#include "../environment.h"

#include <cstdlib>

const char* environment_setting(const char* name) { return std::getenv(name); }
