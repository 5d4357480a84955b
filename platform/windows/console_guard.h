// SPDX-License-Identifier: MIT
// A temporary file that no Ctrl-C may leave behind: it can hold a password.
//
// Ctrl-C, Ctrl-Break, closing the console window, logging off and shutting
// down end the process from another thread at any moment, with no signal
// to block. A temporary file is marked delete-on-close for all of its life
// but the moment it is renamed into place, so the system removes it when
// the process ends however it ends (a crash included). That moment, and
// the one between creating the file and marking it, are held whole by
// this block: the console handler waits for it, then lets the process end.
#pragma once

class temp_guard_block {
public:
    temp_guard_block();  // installs the console handler on first use
    ~temp_guard_block();
    temp_guard_block(const temp_guard_block&) = delete;
    temp_guard_block& operator=(const temp_guard_block&) = delete;
};
