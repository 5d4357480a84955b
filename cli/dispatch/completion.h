// SPDX-License-Identifier: MIT
// The completion scripts of bash, zsh and fish, made from the command and
// option tables: 'pwcode completion SHELL' prints one, and the build
// installs what it prints.
#pragma once

#include <string>
#include <string_view>

#include "command_table.h"

// The script for shell ("bash", "zsh" or "fish"); empty for another name.
std::string completion_script(std::string_view shell, const command_tables& t = program_tables());
