// pwcode exec: runs a program with the passwords it needs, decoded in
// memory, in its environment or in private copies of its configuration
// files. Everything is decoded before the program starts: any refusal
// and it never runs.
#pragma once

#include "../dispatch/args.h"

// Returns the exit status when PROGRAM was not started, or PROGRAM's own
// when pwcode waited for it.
int run_exec(const arguments& args);
