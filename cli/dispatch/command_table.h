// SPDX-License-Identifier: MIT
// The commands, one entry each: the word, the code that runs it, its forms
// with the plain arguments each takes, its lines in the general help and
// its own help. The parser, the usage lines, the help and the shell
// completions take them from here; each command's options are in the
// option table (options.h).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "../common/request.h"
#include "options.h"

// What a command's plain arguments (those that are no option) are, which
// also says what a shell completes them with.
enum class argument_kind {
    none,
    value,    // a password or a digit text: never completed
    path,     // a file or a directory
    program,  // PROGRAM [ARG]...: the command's options end at PROGRAM
    command,  // the name of one of pwcode's commands
    shell,    // the name of a shell whose completion script pwcode prints
    legacy,   // TEXT OUTFILE, taken literally: only OUTFILE is a file
};

inline constexpr int any_number = 1 << 30;

struct plain_arguments {
    argument_kind kind = argument_kind::none;
    std::string_view name = {};  // as the usage line names one: "PASSWORD", "PATH"
    int least = 0;
    int most = 0;
    // "keygen takes no value: WHY".
    std::string_view why_none = {};
    // The message when there are too few or too many, or one is not of its
    // kind; empty: "scan needs at least one PATH", "encode takes at most
    // one PASSWORD (...)".
    std::string_view refusal = {};
    // With --lines or -z the values come from standard input, and none is
    // taken here.
    bool none_when_filtering = false;
};

// One form of a command. rekey has two, told apart by --in-place: the
// second form of an entry is the one its selector option picks.
struct command_form {
    option_form form = option_form::any;
    std::string_view selector = {};  // the long name of the option that picks it
    // What it does, for the refusal of an option of the other form: "rekey
    // --in-place rewrites the files it is given; it takes no -o, ...".
    std::string_view about = {};
    plain_arguments plain = {};
};

// A line of the general help's list of commands: "  SYNOPSIS  TEXT".
struct command_summary {
    std::string_view synopsis;  // empty: no more lines
    std::string_view text;
};

// Which help the line after a usage error points to.
enum class help_hint {
    own,      // "try 'pwcode COMMAND --help'"
    general,  // "try 'pwcode --help'"
    none,
};

struct command_entry {
    command_word word = command_word::none;
    std::string_view name = {};
    int (*run)(const arguments& request) = nullptr;  // null: the parser turns it into another
    // Its forms: the first, and a second one (with a selector) if it has two.
    std::array<command_form, 2> forms = {};
    help_hint hint = help_hint::own;
    // The general help's lines; none: the command is not listed (not in
    // the help, the messages or the completions).
    std::array<command_summary, 2> summary = {};
    // Its help: the text before its options, then for rekey the text and
    // the options of its --in-place form, then the rest.
    std::string_view help = {};
    std::string_view help_in_place = {};
    std::string_view help_end = {};

    bool listed() const { return !summary[0].synopsis.empty(); }
    std::span<const command_form> used_forms() const {
        return std::span<const command_form>(forms).first(forms[1].selector.empty() ? 1 : 2);
    }
};

// The tables a command line is read with: the program's, or a test's own.
struct command_tables {
    std::span<const command_entry> commands;
    std::span<const option_spec> options;
};

// The program's commands in the order the help lists them, and its options.
const command_tables& program_tables();
inline std::span<const command_entry> command_table() { return program_tables().commands; }

// The command of a command word as typed, or null.
const command_entry* find_command(std::string_view word, const command_tables& t = program_tables());

// The entry of a command (the first, for a word with two names).
const command_entry* command_of(command_word word, const command_tables& t = program_tables());

// The form of entry that a request is in, given the options it has.
const command_form& form_in(const command_entry& entry, std::span<const option_spec* const> given);

// "rekey --in-place": the command's name and the form's selector.
std::string form_head(const command_entry& entry, const command_form& form);

// The use of option o that form of command c goes by (for rekey's -k, the
// line of its own list); null if that form does not take o.
const option_use* use_in_form(const command_entry& c, const command_form& form, const option_spec& o);
