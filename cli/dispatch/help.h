// SPDX-License-Identifier: MIT
// The texts of --help, --version and the usage line after a usage error.
#pragma once

#include <string>
#include <string_view>

#include "../common/request.h"
#include "command_table.h"

// The whole help of a command (none: the general help, which names this
// installation's key file), ending in a line end.
std::string help_text(command_word topic, const command_tables& t = program_tables());

// One line, no line end: "usage: ...; try 'pwcode ... --help'", made from
// the command's forms, their options and plain arguments.
std::string usage_line(command_word command, const command_tables& t = program_tables());

// "pwcode 1.3.0" and a line end.
std::string_view version_text();
