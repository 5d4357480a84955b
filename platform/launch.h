// SPDX-License-Identifier: MIT
// What exec needs of the operating system: reading the files it is given,
// private copies that live in memory only, and starting PROGRAM with its
// passwords. platform/*/launch.cpp say how.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../base/secret_buffer.h"

// Why exec cannot run on this platform; empty where it can.
std::string_view exec_unavailable();

// The whole of the regular file at path, as long as it is at most most
// bytes (a longer one is read only up to most + 1). Never blocks on
// opening a name (a FIFO, a device). A symbolic link on the way is
// followed only when it belongs to root or to pwcode's own user: anyone
// else's link could lead pwcode to a file that its user may not read.
// error, when false: what went wrong, naming path as messages show a name.
bool read_input_file(const std::string& path, std::size_t most, secret_buffer& content, std::string& error);

// A file that holds a decoded configuration: in memory only, readable by
// this user only, held open by pwcode while PROGRAM runs, and gone when
// the last descriptor of it closes.
struct private_copy {
    int fd = -1;
    std::string path;  // how PROGRAM opens it
    private_copy() = default;
    private_copy(const private_copy&) = delete;
    private_copy& operator=(const private_copy&) = delete;
    private_copy(private_copy&& other) noexcept;
    private_copy& operator=(private_copy&& other) noexcept;
    ~private_copy();
};

bool make_private_copy(std::string_view content, private_copy& copy, std::string& error);

// How PROGRAM is started.
struct launch_plan {
    std::vector<std::string> argv;           // PROGRAM, found on PATH as a shell finds it, and its arguments
    std::vector<secret_buffer> assignments;  // "NAME=VALUE", each set in PROGRAM's environment
    std::vector<std::string> removed;        // variables of pwcode's environment not passed on
    std::vector<private_copy> copies;        // none: pwcode becomes PROGRAM
    // Asked on HUP while PROGRAM runs: fresh copies, one for each of
    // copies and in their order, which then take their places (the same
    // paths) before HUP is passed on; none: HUP is passed on, the copies
    // staying as they are. Any other status than 0, having said why: the
    // copies stay as they are and HUP is not passed on. The status is the
    // answer to a reload_program() that asked.
    std::function<int(std::vector<private_copy>& fresh)> remake;
};

// From here on a HUP waits instead of ending pwcode: what PROGRAM is to get
// is being decoded, and HUP asks for just that again. launch_program()
// then starts nothing and returns launch_again when a HUP has come.
void hold_reload_signal();

// Without copies, pwcode replaces itself with PROGRAM and returns only
// when that fails. With copies, pwcode stays as PROGRAM's parent, holding
// them, passes on the signals a service manager sends, and returns
// PROGRAM's status; when signal N ended PROGRAM, pwcode ends by signal N
// itself (without a core dump), and returns 128 + N only for a signal that
// would not end it. Either way the assignments are wiped before pwcode
// waits or fails. PROGRAM not found: status 127; found but not started
// (not executable, say): 126. launch_failed when pwcode could not start it
// at all (no pipe, no process, a copy its path does not lead to), said
// already: the caller ends with its own status for that.
//
// With copies, pwcode tells a service manager that waits for it (systemd's
// Type=notify) that PROGRAM is ready once it has started, and how each
// reload went; and should pwcode itself be killed, a watcher it leaves
// behind sends PROGRAM TERM, whatever PROGRAM is (a set-ID program or one
// with file capabilities included, for which the kernel drops a parent's
// death signal).
int launch_program(launch_plan& plan);

constexpr int launch_failed = -1;
constexpr int launch_again = -2;

// Asks the pwcode that runs PROGRAM as process pid to decode its files
// again, as HUP does, and waits for its answer: the status of the reload
// (0: PROGRAM was given the new copies and HUP), launch_failed when there
// was none (no such process, not ours, ended first), said already.
int reload_program(long pid);
