// SPDX-License-Identifier: MIT
// How a run of pwcode ends: the exit statuses the manual documents, decided
// here and nowhere else. The bounds on what a run reads are in
// size_limits.h.
#pragma once

enum exit_status : int {
    exit_ok = 0,
    exit_undecodable = 1,  // the input cannot be converted
    exit_usage = 2,        // wrong arguments
    exit_key = 3,          // the key setting is missing or invalid
    exit_io = 4,           // an input or output file cannot be read or written
};
