// SPDX-License-Identifier: MIT
// Runs the built pwcode on a pseudo-terminal, as a person at a terminal
// would: waits for a text to appear, then types the next answer.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct pty_step {
    std::string expect;  // wait until the screen shows this (after the previous match)
    std::string type;    // then type this
};

struct pty_result {
    int status = -1;          // exit status, or 128 + signal
    std::string transcript;   // everything the terminal showed
    bool timed_out = false;   // an expected text never came
    bool echo_after = false;  // the terminal echoes again after the run
};

pty_result run_on_pty(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<pty_step>& steps, int timeout_ms = 20000);
