// What a careful program does before anything else: make sure descriptors
// 0, 1 and 2 are open, so that no file it opens later takes their place
// (a filter would read its own temporary file as input), and keep the
// process from dumping core or being inspected, since its memory holds the
// key text and passwords.
#pragma once

// Opens /dev/null onto a closed standard descriptor, turns core dumps off.
// Returns false only if a closed descriptor could not be filled.
bool prepare_process();

// Whether standard input or output was closed when the process started: a
// command must then fail rather than read nothing or write into nothing.
bool standard_input_was_closed();
bool standard_output_was_closed();
