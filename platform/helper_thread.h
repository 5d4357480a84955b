// SPDX-License-Identifier: MIT
// Threads that help the main thread with work, never with signals: a
// signal from outside (Ctrl-C, kill, a hang-up) must reach the main thread,
// whose handlers remove a temporary file before the run ends.
#pragma once

#include <functional>
#include <thread>

// Starts work on a thread that has the asynchronous signals blocked; the
// signals of a fault in the thread itself still reach it.
std::thread start_helper(std::function<void()> work);
