// SPDX-License-Identifier: MIT
// A temporary file that no signal may leave behind: it can hold a password.
//
// A run stopped by any signal whose default action ends the process (Ctrl-C,
// kill, a hang-up, SIGPIPE, a file-size limit...) removes the file first,
// then ends as that signal would have ended it. Signals already ignored
// (nohup) or caught by someone else are left alone.
#pragma once

#include <signal.h>

// Blocks the asynchronous ending signals for its lifetime, so that a file
// can be created and registered, or renamed and unregistered, with no
// signal in between. Installs the cleanup handlers on first use, before
// any temporary file exists.
class temp_guard_block {
public:
    temp_guard_block();
    ~temp_guard_block();
    temp_guard_block(const temp_guard_block&) = delete;
    temp_guard_block& operator=(const temp_guard_block&) = delete;

private:
    sigset_t saved_;
};

// The file the handlers remove: name in the directory dir, which stays open
// while it is registered. Only one at a time; call inside a block.
void guard_temp(int dir, const char* name);
void unguard_temp();
