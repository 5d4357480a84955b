// The modern commands: encode, decode and rekey, one value or a filter.
#pragma once

#include "args.h"

// Runs a parsed encode, decode or rekey command; returns the exit status.
int run_command(const arguments& args);
