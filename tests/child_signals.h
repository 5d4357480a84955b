// A child of the tests starts the program as a fresh process would:
// whatever the test process ignores, blocks or handles for itself must not
// reach the program, whose own handling of signals is under test.
#pragma once

#include <spawn.h>

// Every signal to its default action and none blocked. Between fork and
// exec: async-signal-safe.
void default_signals();

// The same, for a child started with posix_spawn.
void default_signals(posix_spawnattr_t& attributes);
