// SPDX-License-Identifier: MIT
// pwcode exec: runs a program with the passwords it needs, decoded in
// memory, in its environment or in private copies of its configuration
// files. Everything is decoded before the program starts: any refusal
// and it never runs.
#pragma once

#include <string_view>

#include "../common/request.h"

// Letters, digits and '_', not beginning with a digit: a name exec sets.
bool is_variable_name(std::string_view name);

// Returns the exit status when PROGRAM was not started, or PROGRAM's own
// when pwcode waited for it.
int run_exec(const arguments& args);
