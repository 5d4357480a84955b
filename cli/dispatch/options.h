// The options of the command line, one entry each: the parser, the help
// and the bash completion (made from this table when the program is built)
// all take them from here, and a test holds the manual to it.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "args.h"

enum class option_id {
    env,
    env_file,
    decode_env,
    file,
    new_key_file,
    output,
    key_file,
    old_key_file,
    lines,
    zero_terminated,
    in_place,
    recursive,
    strict,
    baseline,
    write_baseline,
    socket,
    policy,
    diff,
    check,
    json,
    allow_empty,
    help,
    version
};

// What an option takes after it; the completion offers file names for a
// file only.
enum class option_value {
    none,
    file,       // FILE
    name,       // NAME, a variable name
    name_file,  // NAME=FILE
};

// rekey lists the options of its --in-place form apart, after the text
// that explains that form.
enum class help_list { main, in_place };

// A command that takes the option, and the option's line in its help.
struct option_use {
    // none: before the command word, as in 'pwcode --help'. The help
    // command's options are looked up there too (the parser lets it take
    // only -h).
    command_word command = command_word::none;
    std::string_view help;  // empty: no more uses; '\n' breaks it into lines
    help_list list = help_list::main;
};

struct option_spec {
    option_id id;
    char short_name;  // 0: none
    const char* long_name;
    option_value value;
    std::array<option_use, 8> uses;  // ends at the first empty help

    bool takes_value() const { return value != option_value::none; }
};

// The options in the order their help lines and completions come in.
std::span<const option_spec> option_table();

// Whether command c takes option o (c none: before the command word).
bool takes_option(command_word c, const option_spec& o);

// The option by its long name (without "--") or short name, if c takes it.
const option_spec* find_long_option(std::string_view name, command_word c);
const option_spec* find_short_option(char name, command_word c);

// An option that some command takes: "--name", "--name=VALUE" or "-n".
const option_spec* option_of_any_command(std::string_view arg);

// "FILE", "NAME" or "NAME=FILE".
std::string_view value_placeholder(option_value v);

// The help lines of the options in one list of c's help, each
// "  -o, --output=FILE" and its text from the given column on.
std::string option_help_lines(command_word c, help_list list, std::size_t column);
