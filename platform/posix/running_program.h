// SPDX-License-Identifier: MIT
// The running program's own file, as the system names it.
#pragma once

#include <string>

// The path of the running program (/proc/self/exe: every symbolic link
// resolved, never argv[0]); empty where it cannot be read.
std::string running_program_path();
