// SPDX-License-Identifier: MIT
#include "../helper_thread.h"

// Windows delivers Ctrl-C on a thread of its own and has no signal masks.
std::thread start_helper(std::function<void()> work) { return std::thread(std::move(work)); }
