// SPDX-License-Identifier: MIT
// The texts of --help, --version and the usage line after a usage error.
#pragma once

#include <string>
#include <string_view>

#include "../common/request.h"

// The whole help of a command (none: the general help, which names this
// installation's key file), ending in a line end.
std::string help_text(command_word topic);

// One line, no line end: "usage: ...; try 'pwcode ... --help'".
std::string usage_line(command_word command);

// "pwcode 1.3.0" and a line end.
std::string_view version_text();
