// SPDX-License-Identifier: MIT
// The modern command line: pwcode COMMAND [OPTION]... [VALUE].
//
// A small hand-written parser in the GNU manner: options and the value may
// come in any order, "--" ends the options, long options take their value
// as "--name=VALUE" or as the next argument, short ones as "-oFILE" or the
// next argument, and short flags may be grouped ("-zo FILE"). The legacy
// form, v or e with exactly three arguments, fills the same request from
// its arguments taken literally, and runs as encode or decode does.
#pragma once

#include <string>

#include "../common/request.h"
#include "command_table.h"

struct parse_outcome {
    bool ok = true;
    arguments args;
    // One line saying what is wrong. It names options but never repeats a
    // value from the command line, which may be a password.
    std::string error;
    command_word usage_of = command_word::none;  // whose usage line follows the message
};

// argv[0] is the program name; argv[1] the command word. What each command
// takes comes from the tables.
parse_outcome parse_arguments(int argc, const char* const* argv, const command_tables& t = program_tables());
