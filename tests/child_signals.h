// SPDX-License-Identifier: MIT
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

#include <sys/types.h>

#include <chrono>

// The child's status as a shell gives it (128+N when signal N ended it),
// or -1 when it is still running after bound: it is then killed.
int wait_bounded(pid_t pid, std::chrono::milliseconds bound);
