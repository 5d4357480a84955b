// SPDX-License-Identifier: MIT
// A person at a terminal: whether one is there, and asking them for a
// value without echo.
#pragma once

#include <cstddef>
#include <string>

#include "../base/secret_buffer.h"

// How reading one value ended.
enum class input_status {
    ok,
    too_long,   // more than the limit
    failed,     // error says why (status 4)
    cancelled,  // end of input at the prompt, or a signal; error says why (status 1)
};

// Whether fd is a terminal a person types at, so that a value is asked
// for rather than read to the end.
bool is_terminal(int fd);

// Asks on the terminal at fd (standard input) without echo, once for each
// prompt, and reads one line for each into values[i]. The prompts go to
// the terminal itself (standard error when it cannot be opened). Echo is
// turned back on before returning, whatever happens; an interruption
// (a signal, Ctrl-C) ends the process as it would have, once the terminal
// is restored. stop_when_empty: an empty answer ends the questions there,
// the later values left empty, so that a value refused for being empty is
// refused at once rather than after its repetition.
input_status read_from_terminal(int fd, const char* const* prompts, std::size_t count, secret_buffer* values,
                                std::string& error, bool stop_when_empty = false);
