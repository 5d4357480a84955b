// SPDX-License-Identifier: MIT
// Runs the built pwcode with given arguments, environment additions and
// standard input, and collects its status and output.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct program_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct program_run {
    std::vector<std::string> args;                         // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // PWCODE_* are cleared first
    std::string input;                                     // standard input
    bool close_stdout = false;                             // start with standard output closed
    std::string stdout_path;                               // send standard output to this file
    bool stdout_append = false;                            // to its end, as a shell's >> does
    bool close_stdin = false;                              // start with standard input closed
    int uid = -1;                                          // run as this user and group (needs root)
    std::string cwd{};                                     // run in this directory
    int ignored_signal = 0;                                // start with this signal ignored, as nohup does
    std::string program{};                                 // this pwcode instead of the one built
};

program_result run_program(const program_run& run);
