// SPDX-License-Identifier: MIT
// The options of the command line, one entry each: its names, what it
// takes, what it does to the request, the commands it belongs to with its
// help line in each, and the form of a command it is bound to. The parser,
// the help and the shell completions all take them from here, and a test
// holds the manual to it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../common/request.h"

// What an option takes after it; the completions offer file names for a
// file only.
enum class option_value {
    none,
    file,       // FILE
    name,       // NAME, a variable name
    name_file,  // NAME=FILE
    kind,       // KIND, one of a few words the option names
    pid,        // PID, a process ID
};

// rekey lists the options of its --in-place form apart, after the text
// that explains that form.
enum class help_list { main, in_place };

// A command with two forms (rekey: with and without --in-place) takes some
// options in one of them only; giving one in the other form is refused.
enum class option_form { any, without_in_place, in_place };

// Given in the other form, the option is refused in one message with the
// command's other options of the same form: "rekey --in-place takes no -o,
// --lines or -z", "--recursive, ... and --baseline go with rekey
// --in-place"; or alone in a message of its own.
struct form_rule {
    option_form form = option_form::any;
    bool alone = false;
    signed char listed = 0;  // its place in that message; ties keep the table's order
};

// Where the option stands in its command's usage line: "[-k FILE]...".
struct usage_place {
    signed char order = 0;  // ties keep the table's order
    bool repeated = false;  // may be given again: "..." after it
};

// A command that takes the option, and the option's line in its help.
struct option_use {
    // none: before the command word, as in 'pwcode --help'.
    command_word command = command_word::none;
    std::string_view help;  // empty: no more uses; '\n' breaks it into lines
    help_list list = help_list::main;
    form_rule rule = {};
    usage_place usage = {};
    // The command does not run without it (in that form), or without one
    // of its options so marked: "rekey needs --new-key-file FILE".
    std::optional<option_form> needed = std::nullopt;
};

struct option_spec;

// What giving the option does to the request: records value (null for an
// option that takes none). Returns a message saying what is wrong with it
// (never repeating the value), or an empty text.
using option_effect = std::string (*)(arguments& request, const option_spec& option, const char* value);

struct option_spec {
    char short_name = 0;  // 0: none
    const char* long_name = nullptr;
    option_value value = option_value::none;
    option_effect effect = nullptr;
    std::array<option_use, 10> uses;  // ends at the first empty help
    // Taken by every command that reads options, with the first use's help
    // line (--help); the legacy form reads no options.
    bool every_command = false;
    // In usage lines and refusals the short name goes first ("-o FILE"),
    // unless this is set ("--lines"); an alternative is written in one
    // bracket with the option before it: "[--lines | -z]".
    bool usage_long_name = false;
    bool usage_alternative = false;

    bool takes_value() const { return value != option_value::none; }
    bool is(std::string_view name) const { return name == long_name; }
};

// The options in the order their help lines and completions come in.
std::span<const option_spec> option_table();

// Whether use is one of command c's (c none: before the command word).
bool use_by(command_word c, const option_spec& o, const option_use& use);

// The use of option o by command c (c none: before the command word), the
// first if it has two; null if c does not take o.
const option_use* use_of(command_word c, const option_spec& o);
inline bool takes_option(command_word c, const option_spec& o) { return use_of(c, o) != nullptr; }

// The option by its long name (without "--") or short name, if c takes it.
const option_spec* find_long_option(std::string_view name, command_word c,
                                    std::span<const option_spec> options = option_table());
const option_spec* find_short_option(char name, command_word c, std::span<const option_spec> options = option_table());

// An option that some command takes: "--name", "--name=VALUE" or "-n".
const option_spec* option_of_any_command(std::string_view arg, std::span<const option_spec> options = option_table());

// The option as usage lines and refusals write it: "-o", "--lines".
std::string usage_name(const option_spec& o);

// "FILE", "NAME" or "NAME=FILE".
std::string_view value_placeholder(option_value v);

// What an option's value must be, for a message on one that lacks it:
// "a file name", "a variable name" or "NAME=FILE, a variable name and a file".
std::string value_needed(option_value v);

// The help lines of the options in one list of c's help, each
// "  -o, --output=FILE" and its text from the given column on.
std::string option_help_lines(command_word c, help_list list, std::size_t column,
                              std::span<const option_spec> options = option_table());

// One item of a help list: "  NAMES" padded to the column (or a line of
// its own when longer) and the text, whose '\n' go on at the column.
std::string help_item(std::string_view names, std::string_view text, std::size_t column);
