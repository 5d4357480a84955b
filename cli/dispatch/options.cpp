#include "options.h"

namespace {

using enum command_word;
constexpr std::string_view show_help = "show this help and exit";
constexpr std::string_view recursive_help =
    "go through the files in the directories among\n"
    "PATH (links are not followed, binary files are\n"
    "skipped)";

// cmake/make-completion.cmake reads this table as text too: an entry's first
// line is "{option_id::ID, SHORT, "LONG", option_value::VALUE, {{", and each
// use starts a line with "{COMMAND,". The formatter leaves the table as it
// is written.
// clang-format off
constexpr option_spec table[] = {
    {option_id::env, 0, "env", option_value::name_file, {{
        {exec, "FILE holds one digit text; PROGRAM's variable NAME\n"
               "is its password"},
    }}},
    {option_id::env_file, 0, "env-file", option_value::file, {{
        {exec, "FILE is an environment file of NAME=digit text\n"
               "lines; PROGRAM's variable NAME is the password of\n"
               "each (a value that is no digit text is refused)"},
    }}},
    {option_id::decode_env, 0, "decode-env", option_value::name, {{
        {exec, "the variable NAME holds a digit text (as systemd's\n"
               "EnvironmentFile= sets it); PROGRAM gets the\n"
               "password in its place"},
    }}},
    {option_id::file, 0, "file", option_value::name_file, {{
        {exec, "FILE is a configuration file with digit texts in\n"
               "it; PROGRAM gets a private copy with each replaced\n"
               "by its password. NAME is the copy's path, and so is\n"
               "every {NAME} in PROGRAM's arguments"},
    }}},
    {option_id::new_key_file, 0, "new-key-file", option_value::file, {{
        {rekey, "the new key text, 7 characters from 0x01 to 0x7F"},
    }}},
    // Not for scan, which writes a listing to standard output, nor for exec,
    // which hands its passwords to a program, never to an output.
    {option_id::output, 'o', "output", option_value::file, {{
        {encode, "write the digit text to FILE without a line end,\n"
                 "replacing FILE only when the run succeeds ('-':\n"
                 "standard output); by default the digit text goes\n"
                 "to standard output followed by a line end"},
        {decode, "write the password to FILE without a line end,\n"
                 "replacing FILE only when the run succeeds ('-':\n"
                 "standard output); by default the password goes to\n"
                 "standard output followed by a line end"},
        {rekey, "write to FILE, replacing it only when the run\n"
                "succeeds (FILE may be the input file)"},
        {keygen, "write the key text to the new file FILE"},
    }}},
    // keygen reads no key: it makes one.
    {option_id::key_file, 'k', "key-file", option_value::file, {{
        {encode, "read the key text from FILE (of a ring, the first;\n"
                 "repeated, the first key of the first FILE)"},
        {decode, "read the key text, or a ring of them, from FILE;\n"
                 "may be repeated: the keys are tried in order"},
        {rekey, "read the current key text, or a ring, from FILE;\n"
                "may be repeated"},
        {rekey, "a key text (or ring) the texts may be under; may be\n"
                "repeated", help_list::in_place},
        {scan, "a key text or a ring; may be repeated, the first\n"
               "key is key 1"},
        {exec, "read the key text from FILE"},
        {serve, "read the key text, or a ring, from FILE, afresh\n"
                "for every request; may be repeated"},
    }}},
    {option_id::old_key_file, 0, "old-key-file", option_value::file, {{
        {rekey, "the same; may be repeated", help_list::in_place},
        {scan, "another key text; may be repeated"},
    }}},
    // The filters: scan and exec read files, not records.
    {option_id::lines, 'l', "lines", option_value::none, {{
        {encode, "filter: every line of standard input is one\n"
                 "password and gives one line of digits, in order"},
        {decode, "filter: every line of standard input is one digit\n"
                 "text and gives one line with its password, in order"},
        {rekey, "one digit text a line (the default)"},
    }}},
    {option_id::zero_terminated, 'z', "zero-terminated", option_value::none, {{
        {encode, "filter with NUL-terminated records instead of lines"},
        {decode, "filter with NUL-terminated records instead of lines\n"
                 "(for passwords that hold line ends)"},
        {rekey, "NUL-terminated records instead of lines"},
    }}},
    {option_id::in_place, 0, "in-place", option_value::none, {{
        {rekey, "move the digit texts inside the files PATH...\n"
                "instead, as below"},
    }}},
    {option_id::recursive, 'r', "recursive", option_value::none, {{
        {rekey, recursive_help, help_list::in_place},
        {scan, recursive_help},
    }}},
    {option_id::strict, 0, "strict", option_value::none, {{
        {rekey, "a run so reported: status 1, and no file is\n"
                "written", help_list::in_place},
        {scan, "a run listed as decoding under no key makes the\n"
               "status 1"},
        {exec, "a digit run in a --file that the key does not\n"
               "decode is refused (status 1), not left as it is"},
    }}},
    {option_id::baseline, 0, "baseline", option_value::file, {{
        {rekey, "runs that are no digit texts, recorded by\n"
                "'pwcode scan --write-baseline FILE': not\n"
                "reported, and no matter to --strict", help_list::in_place},
        {scan, "runs that are no digit texts, recorded in FILE:\n"
               "not listed (FILE must not be open to others)"},
    }}},
    {option_id::write_baseline, 0, "write-baseline", option_value::file, {{
        {scan, "record in FILE every run that no given key\n"
               "decodes (a new FILE is readable by its owner only)"},
    }}},
    {option_id::socket, 0, "socket", option_value::file, {{
        {serve, "listen on a new socket FILE, owner-only, instead\n"
                "of one from a systemd socket unit"},
    }}},
    {option_id::policy, 0, "policy", option_value::file, {{
        {serve, "the policy: which unit may have which credential\n"
                "(default: credentials beside the installation's\n"
                "key file)"},
    }}},
    {option_id::diff, 0, "diff", option_value::none, {{
        {rekey, "show each change, digit texts only", help_list::in_place},
    }}},
    {option_id::check, 0, "check", option_value::none, {{
        {rekey, "change nothing; say what would change", help_list::in_place},
    }}},
    {option_id::json, 0, "json", option_value::none, {{
        {rekey, "one JSON object a line: each finding, then a\n"
                "summary (never a password or key)", help_list::in_place},
        {scan, "one JSON object a line: each finding, then a\n"
               "summary (never a password or key)"},
    }}},
    {option_id::allow_empty, 0, "allow-empty", option_value::none, {{
        {encode, "encode an empty password, refused without it"},
        {decode, "decode an empty digit text, refused without it"},
        {exec, "pass an empty password, refused without it"},
    }}},
    {option_id::help, 'h', "help", option_value::none, {{
        {none, show_help},
        {encode, show_help},
        {decode, show_help},
        {rekey, show_help},
        {scan, show_help},
        {keygen, show_help},
        {exec, show_help},
        {serve, show_help},
    }}},
    {option_id::version, 0, "version", option_value::none, {{
        {none, "show the version and exit"},
    }}},
};
// clang-format on

// The help command takes what goes before a command word.
command_word taker(command_word c) { return c == help ? none : c; }

}  // namespace

std::span<const option_spec> option_table() { return table; }

bool takes_option(command_word c, const option_spec& o) {
    for (const option_use& use : o.uses) {
        if (use.help.empty()) break;
        if (use.command == taker(c)) return true;
    }
    return false;
}

const option_spec* find_long_option(std::string_view name, command_word c) {
    for (const option_spec& o : table)
        if (name == o.long_name && takes_option(c, o)) return &o;
    return nullptr;
}

const option_spec* find_short_option(char name, command_word c) {
    for (const option_spec& o : table)
        if (o.short_name != 0 && name == o.short_name && takes_option(c, o)) return &o;
    return nullptr;
}

const option_spec* option_of_any_command(std::string_view arg) {
    for (const option_spec& o : table) {
        bool named = arg.starts_with("--") ? arg.substr(2, arg.find('=') - 2) == o.long_name
                                           : arg.size() == 2 && o.short_name != 0 && arg[1] == o.short_name;
        if (!named) continue;
        for (const option_use& use : o.uses)
            if (!use.help.empty() && use.command != none) return &o;
    }
    return nullptr;
}

std::string_view value_placeholder(option_value v) {
    switch (v) {
    case option_value::file: return "FILE";
    case option_value::name: return "NAME";
    case option_value::name_file: return "NAME=FILE";
    case option_value::none: break;
    }
    return {};
}

std::string option_help_lines(command_word c, help_list list, std::size_t column) {
    std::string out;
    for (const option_spec& o : table) {
        for (const option_use& use : o.uses) {
            if (use.help.empty()) break;
            if (use.command != c || use.list != list) continue;
            std::string names = "  ";
            names += o.short_name != 0 ? std::string{'-', o.short_name, ',', ' '} : std::string(4, ' ');
            names += "--";
            names += o.long_name;
            if (o.takes_value()) {
                names += '=';
                names += value_placeholder(o.value);
            }
            out += names;
            if (names.size() < column) out.append(column - names.size(), ' ');
            else out += '\n' + std::string(column, ' ');
            std::string_view text = use.help;
            for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
                out += text.substr(0, end);
                out += '\n' + std::string(column, ' ');
            }
            out += text;
            out += '\n';
        }
    }
    return out;
}
