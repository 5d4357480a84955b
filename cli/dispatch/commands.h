// SPDX-License-Identifier: MIT
// The modern commands: encode, decode and rekey, one value or a filter.
#pragma once

#include "../common/request.h"

// Runs a parsed encode, decode or rekey command (rekey --in-place in
// files/file_pass.h); returns the exit status.
int run_command(const arguments& args);
