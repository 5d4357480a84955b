// SPDX-License-Identifier: MIT
// The command-line front end: argument vector in, exit status out.
#pragma once

#include "../common/status.h"

int run(int argc, const char* const* argv);
