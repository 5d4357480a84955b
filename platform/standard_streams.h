// SPDX-License-Identifier: MIT
// What a careful program does before anything else: make sure standard
// input, output and error are open, so that no file it opens later takes
// their place (a filter would read its own temporary file as input), make
// them carry bytes unchanged, and keep the process from dumping its memory,
// which holds the key text and passwords.
#pragma once

#include <string_view>

// Puts the null device in place of a closed standard stream, turns core
// dumps (or what the platform has of them) off. Returns false only if a
// closed stream could not be filled.
bool prepare_process();

// Whether standard input or output was closed when the process started: a
// command must then fail rather than read nothing or write into nothing.
bool standard_input_was_closed();
bool standard_output_was_closed();

// Writes a message line to standard error in one piece, so that lines of
// concurrent runs do not interleave, and as a console can show it.
void write_standard_error(std::string_view line);
