// SPDX-License-Identifier: MIT
// The commands, one entry each: the word, the code that runs it, its usage
// line, its lines in the general help and its own help. The parser, the
// help and the shell completions take them from here; each command's
// options are in the option table (options.h).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "../common/request.h"

// A line of the general help's list of commands: "  SYNOPSIS  TEXT".
struct command_summary {
    std::string_view synopsis;  // empty: no more lines
    std::string_view text;
};

struct command_entry {
    command_word word = command_word::none;
    std::string_view name = {};
    int (*run)(const arguments& request) = nullptr;  // null: the parser turns it into another
    // The line after a usage error: "usage: ...; try '...'".
    std::string_view usage = {};
    // The general help's lines; none: the command is not listed (not in
    // the help, the messages or the completions).
    std::array<command_summary, 2> summary = {};
    // Its help: the text before its options, then for rekey the text and
    // the options of its --in-place form, then the rest.
    std::string_view help = {};
    std::string_view help_in_place = {};
    std::string_view help_end = {};

    bool listed() const { return !summary[0].synopsis.empty(); }
};

// The commands in the order the help lists them.
std::span<const command_entry> command_table();

// The command of a command word as typed, or null.
const command_entry* find_command(std::string_view word);

// The entry of a command (the first, for a word with two names).
const command_entry* command_of(command_word word);
