// SPDX-License-Identifier: MIT
#include "options.h"

#include <vector>

#include "../exec/exec.h"

namespace {

// The effects an option can have on the request.

template <bool arguments::*field>
std::string set(arguments& request, const option_spec&, const char*) {
    // The value is ignored, and giving the flag twice just sets it true again, so a repeated flag
    // is never refused here.
    request.*field = true;
    // An empty text is how every effect says the option was accepted.
    return {};
}

// The last one given counts.
template <const char* arguments::*field>
std::string store(arguments& request, const option_spec&, const char* value) {
    // Only the pointer is kept, so the request refers to the caller's text (the argument vector),
    // which must outlive the request. A later use of the same option overwrites it.
    request.*field = value;
    return {};
}

// Each one given counts, in order.
template <std::vector<const char*> arguments::*field>
std::string append(arguments& request, const option_spec&, const char* value) {
    (request.*field).push_back(value);
    return {};
}

// Only before the command word, where the parser handles it.
std::string nothing(arguments&, const option_spec&, const char*) { return {}; }

// exec's --env NAME=FILE, --decode-env NAME, --file NAME=FILE, --env-file
// FILE (whose names are checked when it is read). Neither NAME nor FILE is
// repeated in a message: either may be a password typed in the wrong place.
template <exec_route route>
std::string bind(arguments& request, const option_spec& o, const char* value) {
    // route is a template argument, so each instantiation keeps one branch only. An env_file
    // binding carries no name of its own at this point.
    if (route == exec_route::env_file) {
        // For an empty value this reads "option --env-file needs a file name, not an empty text",
        // since value_needed gives "a file name" for a file option.
        if (*value == '\0') return "option --env-file needs " + value_needed(o.value) + ", not an empty text";
        request.bindings.push_back({exec_route::env_file, {}, value});
        return {};
    }
    // The binding starts with no name and a null file; decode_env leaves the file null, as its
    // value is the name alone.
    exec_binding b{route, {}, nullptr};
    std::string_view text = value;
    // Built for the messages below, which name the option and never its value.
    std::string option = std::string("--") + o.long_name;
    if (route == exec_route::decode_env) {
        b.name = text;
    } else {
        // The first '=' splits the value, so the name holds no '=' and the file may: "DB=/run/a=b"
        // gives name "DB" and file "/run/a=b". No '=' at all, or nothing after it as in "DB=", is
        // refused before any name check.
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq + 1 == text.size())
            return "option " + option + " takes " + value_needed(o.value);
        b.name = text.substr(0, eq);
        // The file points into the value's own text just past the '=', not at a copy of it.
        b.file = value + eq + 1;
    }
    // Reached by env, decode_env and file only, since env_file returned above.
    if (!is_variable_name(b.name))
        return "the NAME of option " + option +
               " is not a variable name (letters, digits and '_', not beginning with a digit)";
    // The earlier bindings come from options given before this one, so of two options naming the
    // same variable the later one is refused. All three routes share this check, so --env X and
    // --file X=... clash too.
    for (const exec_binding& earlier : request.bindings)
        if (earlier.name == b.name)
            return "option " + option +
                   " names a variable that an earlier --env, --decode-env or --file names; "
                   "each variable is given once";
    request.bindings.push_back(std::move(b));
    return {};
}

// keygen --sealed and seal: --with-key auto, tpm2 or host.
std::string seal_with(arguments& request, const option_spec&, const char* value) {
    // An exact, case-sensitive comparison with the three words the help names; anything else
    // leaves with_key untouched.
    std::string_view kind = value;
    if (kind != "auto" && kind != "tpm2" && kind != "host") return "option --with-key takes auto, tpm2 or host";
    request.with_key = value;
    return {};
}

// exec --reload PID: a process ID, 1 or more, in decimal digits alone.
std::string reload_of(arguments& request, const option_spec&, const char* value) {
    std::string_view pid = value;
    // Nine digits at most keeps the largest accepted value, 999999999, below 2^31 − 1, so it fits
    // a 32-bit int. The leading-'0' test refuses "0" and "007" alike, and an empty text is refused
    // here before the loop.
    bool digits = !pid.empty() && pid.size() <= 9 && pid.front() != '0';
    // Once false, digits stays false: "12a4" fails at 'a' and stays refused.
    for (char c : pid) digits = digits && c >= '0' && c <= '9';
    if (!digits) return "option --reload needs a process ID (as $MAINPID gives it), not this";
    // The text is kept as given; it is not converted to a number here.
    request.reload = value;
    return {};
}

using enum command_word;
// Shared by rekey's in-place use of --recursive and by scan's.
constexpr std::string_view recursive_help =
    "go through the files in the directories among\n"
    "PATH (links are not followed, binary files are\n"
    "skipped)";

// rekey's two forms.
constexpr form_rule not_in_place{option_form::without_in_place};
// Binds an option to rekey --in-place, so the plain form refuses it in one message with that
// form's other options.
constexpr form_rule only_in_place{option_form::in_place};
// listed 1 places the option after those with the default 0 in that shared message; alone stays
// false, so it does not get a message of its own.
constexpr form_rule only_in_place_named_last{option_form::in_place, false, 1};
// Usage place 0, with "..." after the option in the usage line.
constexpr usage_place repeated{.repeated = true};

// The options, in the order of the help lines and the completions.
constexpr option_spec table[] = {
    {.long_name = "env",
     .value = option_value::name_file,
     .effect = bind<exec_route::env>,
     .uses = {{
         {.command = exec,
          .help = "FILE holds one digit text; PROGRAM's variable NAME\n"
                  "is its password",
          .usage = repeated,
          .needed = option_form::any},
     }}},
    {.long_name = "env-file",
     .value = option_value::file,
     .effect = bind<exec_route::env_file>,
     .uses = {{
         {.command = exec,
          .help = "FILE is an environment file of NAME=digit text\n"
                  "lines; PROGRAM's variable NAME is the password of\n"
                  "each (a value that is no digit text is refused)",
          .usage = repeated,
          .needed = option_form::any},
     }}},
    {.long_name = "decode-env",
     .value = option_value::name,
     .effect = bind<exec_route::decode_env>,
     .uses = {{
         {.command = exec,
          .help = "the variable NAME holds a digit text (as systemd's\n"
                  "EnvironmentFile= sets it); PROGRAM gets the\n"
                  "password in its place",
          .usage = repeated,
          .needed = option_form::any},
     }}},
    {.long_name = "file",
     .value = option_value::name_file,
     .effect = bind<exec_route::file>,
     .uses = {{
         {.command = exec,
          .help = "FILE is a configuration file with digit texts in\n"
                  "it; PROGRAM gets a private copy with each replaced\n"
                  "by its password. NAME is the copy's path, and so is\n"
                  "every {NAME} in PROGRAM's arguments",
          .usage = repeated,
          .needed = option_form::any},
     }}},
    {.long_name = "reload",
     .value = option_value::pid,
     .effect = reload_of,
     .uses = {{
         {exec,
          "instead of running a PROGRAM: ask the pwcode exec\n"
          "of process PID to decode its --file files again,\n"
          "and end with 0 when it did and passed HUP on, else\n"
          "with the status of what failed"},
     }}},
    {.long_name = "new-key-file",
     .value = option_value::file,
     .effect = store<&arguments::new_key_file>,
     .uses = {{
         {.command = rekey,
          .help = "the new key text, 7 characters from 0x01 to 0x7F",
          .needed = option_form::without_in_place},
     }}},
    // Not for scan, which writes a listing to standard output, nor for exec,
    // which hands its passwords to a program, never to an output.
    {.short_name = 'o',
     .long_name = "output",
     .value = option_value::file,
     .effect = store<&arguments::output>,
     .uses = {{
         {encode,
          "write the digit text to FILE without a line end,\n"
          "replacing FILE only when the run succeeds ('-':\n"
          "standard output); by default the digit text goes\n"
          "to standard output followed by a line end"},
         {decode,
          "write the password to FILE without a line end,\n"
          "replacing FILE only when the run succeeds ('-':\n"
          "standard output); by default the password goes to\n"
          "standard output followed by a line end"},
         {rekey,
          "write to FILE, replacing it only when the run\n"
          "succeeds (FILE may be the input file)",
          help_list::main, not_in_place},
         {keygen, "write the key text to the new file FILE"},
         {seal, "write the sealed key to the new file FILE"},
     }}},
    {.long_name = "sealed",
     .effect = set<&arguments::sealed>,
     .uses = {{
         {keygen,
          "seal the new key to this machine (systemd-creds):\n"
          "no clear copy is written anywhere"},
     }}},
    {.long_name = "with-key",
     .value = option_value::kind,
     .effect = seal_with,
     .uses = {{
         {keygen,
          "with --sealed: the machine's key that seals, auto\n"
          "(the default: the TPM where there is one, else\n"
          "the host key), tpm2 or host"},
         {seal,
          "the machine's key that seals: auto (the default:\n"
          "the TPM where there is one, else the host key),\n"
          "tpm2 or host"},
     }}},
    // keygen reads no key: it makes one.
    {.short_name = 'k',
     .long_name = "key-file",
     .value = option_value::file,
     .effect = append<&arguments::key_files>,
     .uses = {{
         {encode,
          "read the key text from FILE (of a ring, the first;\n"
          "repeated, the first key of the first FILE)"},
         {decode,
          "read the key text, or a ring of them, from FILE;\n"
          "may be repeated: the keys are tried in order",
          help_list::main,
          {},
          repeated},
         {rekey,
          "read the current key text, or a ring, from FILE;\n"
          "may be repeated",
          help_list::main,
          {},
          {.order = -1}},
         {rekey,
          "a key text (or ring) the texts may be under; may be\n"
          "repeated",
          help_list::in_place,
          {},
          repeated},
         {scan,
          "a key text or a ring; may be repeated, the first\n"
          "key is key 1",
          help_list::main,
          {},
          repeated},
         {exec, "read the key text from FILE", help_list::main, {}, {.order = -1}},
         {serve,
          "read the key text, or a ring, from FILE, afresh\n"
          "for every request; may be repeated",
          help_list::main,
          {},
          {.order = 1, .repeated = true}},
     }}},
    {.long_name = "old-key-file",
     .value = option_value::file,
     .effect = append<&arguments::old_key_files>,
     .uses = {{
         {rekey, "the same; may be repeated", help_list::in_place, only_in_place_named_last, repeated},
         {scan, "another key text; may be repeated", help_list::main, {}, repeated},
     }}},
    // The filters: scan and exec read files, not records.
    {.short_name = 'l',
     .long_name = "lines",
     .effect = set<&arguments::lines>,
     .uses = {{
         {encode,
          "filter: every line of standard input is one\n"
          "password and gives one line of digits, in order"},
         {decode,
          "filter: every line of standard input is one digit\n"
          "text and gives one line with its password, in order"},
         {rekey, "one digit text a line (the default)", help_list::main, not_in_place},
     }},
     .usage_long_name = true},
    {.short_name = 'z',
     .long_name = "zero-terminated",
     .effect = set<&arguments::zero_terminated>,
     .uses = {{
         {encode, "filter with NUL-terminated records instead of lines"},
         {decode,
          "filter with NUL-terminated records instead of lines\n"
          "(for passwords that hold line ends)"},
         {rekey, "NUL-terminated records instead of lines", help_list::main, not_in_place},
     }},
     .usage_alternative = true},
    {.long_name = "in-place",
     .effect = set<&arguments::in_place>,
     .uses = {{
         {rekey,
          "move the digit texts inside the files PATH...\n"
          "instead, as below"},
     }}},
    {.short_name = 'r',
     .long_name = "recursive",
     .effect = set<&arguments::recursive>,
     .uses = {{
         {rekey, recursive_help, help_list::in_place, only_in_place},
         {scan, recursive_help},
     }}},
    {.long_name = "strict",
     .effect = set<&arguments::strict>,
     .uses = {{
         {rekey,
          "a run so reported: status 1, and no file is\n"
          "written",
          help_list::in_place, only_in_place},
         {scan,
          "a run listed as decoding under no key makes the\n"
          "status 1"},
         {exec,
          "a digit run in a --file that the key does not\n"
          "decode is refused (status 1), not left as it is"},
     }}},
    {.long_name = "baseline",
     .value = option_value::file,
     .effect = store<&arguments::baseline>,
     .uses = {{
         {rekey,
          "runs that are no digit texts, recorded by\n"
          "'pwcode scan --write-baseline FILE': not\n"
          "reported, and no matter to --strict",
          help_list::in_place, only_in_place_named_last},
         {scan,
          "runs that are no digit texts, recorded in FILE:\n"
          "not listed (FILE must not be open to others)"},
     }}},
    {.long_name = "write-baseline",
     .value = option_value::file,
     .effect = store<&arguments::write_baseline>,
     .uses = {{
         {scan,
          "record in FILE every run that no given key\n"
          "decodes (a new FILE is readable by its owner only)"},
     }}},
    {.long_name = "socket",
     .value = option_value::file,
     .effect = store<&arguments::socket>,
     .uses = {{
         {serve,
          "listen on a new socket FILE, owner-only, instead\n"
          "of one from a systemd socket unit"},
     }}},
    {.long_name = "policy",
     .value = option_value::file,
     .effect = store<&arguments::policy>,
     .uses = {{
         {serve,
          "the policy: which unit may have which credential\n"
          "(default: credentials beside the installation's\n"
          "key file)"},
     }}},
    {.long_name = "diff",
     .effect = set<&arguments::diff>,
     .uses = {{
         {rekey, "show each change, digit texts only", help_list::in_place, only_in_place},
     }}},
    {.long_name = "check",
     .effect = set<&arguments::check>,
     .uses = {{
         {rekey, "change nothing; say what would change", help_list::in_place, only_in_place},
     }}},
    {.long_name = "json",
     .effect = set<&arguments::json>,
     .uses = {{
         {rekey,
          "one JSON object a line: each finding, then a\n"
          "summary (never a password or key)",
          help_list::in_place,
          {option_form::in_place, true}},
         {scan,
          "one JSON object a line: each finding, then a\n"
          "summary (never a password or key)"},
     }}},
    {.long_name = "allow-empty",
     .effect = set<&arguments::allow_empty>,
     .uses = {{
         {encode, "encode an empty password, refused without it"},
         {decode, "decode an empty digit text, refused without it"},
         {exec, "pass an empty password, refused without it"},
     }}},
    {.short_name = 'h',
     .long_name = "help",
     .effect = set<&arguments::show_help>,
     .uses = {{
         {none, "show this help and exit"},
     }},
     .every_command = true},
    {.long_name = "version",
     .effect = nothing,
     .uses = {{
         {none, "show the version and exit"},
     }}},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const option_spec> option_table() { return table; }

// The address comparison lets only the first slot of uses stand for every command, so use must be
// an element of o.uses itself, not a copy. With c none that path is shut, and only a use whose
// command is none matches.
bool use_by(command_word c, const option_spec& o, const option_use& use) {
    if (use.command == c) return true;
    return o.every_command && &use == o.uses.data() && c != command_word::none;
}

// The first empty help ends the list, so a use placed after it is never seen. Of two uses by one
// command the first wins: for rekey, -k yields its main-list use, not the in-place one.
const option_use* use_of(command_word c, const option_spec& o) {
    for (const option_use& use : o.uses) {
        if (use.help.empty()) break;
        if (use_by(c, o, use)) return &use;
    }
    return nullptr;
}

// This returns the first match in table order. An existing option that c does not take still gives
// null: "output" for scan.
const option_spec* find_long_option(std::string_view name, command_word c, std::span<const option_spec> options) {
    for (const option_spec& o : options)
        if (o.is(name) && takes_option(c, o)) return &o;
    return nullptr;
}

// The zero test keeps a '\0' name from matching the options that have no short name.
const option_spec* find_short_option(char name, command_word c, std::span<const option_spec> options) {
    for (const option_spec& o : options)
        if (o.short_name != 0 && name == o.short_name && takes_option(c, o)) return &o;
    return nullptr;
}

const option_spec* option_of_any_command(std::string_view arg, std::span<const option_spec> options) {
    for (const option_spec& o : options) {
        // With no '=', find gives npos, and npos − 2 is so large that substr takes the rest:
        // "--help" gives "help", "--output=x" gives "output". A short name matches only as exactly
        // two characters, so "-ofile" matches nothing.
        bool named = arg.starts_with("--") ? o.is(arg.substr(2, arg.find('=') - 2))
                                           : arg.size() == 2 && o.short_name != 0 && arg[1] == o.short_name;
        if (!named) continue;
        // --help is found through this flag, although its single use is the one before the command
        // word.
        if (o.every_command) return &o;
        for (const option_use& use : o.uses)
            if (!use.help.empty() && use.command != none) return &o;
    }
    return nullptr;
}

std::string usage_name(const option_spec& o) {
    // The short name comes first unless usage_long_name is set: "-o" for --output, but "--lines"
    // for -l.
    if (o.short_name != 0 && !o.usage_long_name) return {'-', o.short_name};
    return std::string("--") + o.long_name;
}

std::string_view value_placeholder(option_value v) {
    switch (v) {
    case option_value::file: return "FILE";
    case option_value::name: return "NAME";
    case option_value::name_file: return "NAME=FILE";
    case option_value::kind: return "KIND";
    case option_value::pid: return "PID";
    // An option that takes nothing has no placeholder and gets the empty view.
    case option_value::none: break;
    }
    return {};
}

std::string value_needed(option_value v) {
    switch (v) {
    case option_value::name: return "a variable name";
    case option_value::name_file: return "NAME=FILE, a variable name and a file";
    case option_value::kind: return "one of the words its help names";
    case option_value::pid: return "a process ID";
    // Covers file and none alike.
    default: return "a file name";
    }
}

std::string help_item(std::string_view names, std::string_view text, std::size_t column) {
    std::string out = "  ";
    out += names;
    // "  -o, --output=FILE" is 19 characters, so at column 24 five spaces follow. Names of 24
    // characters or more put the text on a line of its own at the column, so names never run into
    // the text.
    if (out.size() < column) out.append(column - out.size(), ' ');
    else out += '\n' + std::string(column, ' ');
    // Each '\n' in the text becomes a line end plus spaces up to the column. The piece after the
    // last '\n' is appended below with the closing line end.
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
        out += text.substr(0, end);
        out += '\n' + std::string(column, ' ');
    }
    out += text;
    out += '\n';
    return out;
}

std::string option_help_lines(command_word c, help_list list, std::size_t column,
                              std::span<const option_spec> options) {
    // A command without options of its own lists none, not even --help.
    bool own = false;
    // Options for every command do not count here; without this, a command whose only option is
    // --help would still list it.
    for (const option_spec& o : options) own = own || (!o.every_command && takes_option(c, o));
    std::string out;
    for (const option_spec& o : options) {
        // The general help (c none) shows --help in any case.
        if (o.every_command && !own && c != command_word::none) continue;
        for (const option_use& use : o.uses) {
            // The same stop as in use_of, but unlike it every matching use prints a line. -k's two
            // rekey uses fall into different lists, so each list shows one of them.
            if (use.help.empty()) break;
            if (!use_by(c, o, use) || use.list != list) continue;
            // Four spaces stand in for "-x, " so that long names line up in one column: "
            // --env=NAME=FILE".
            std::string names = o.short_name != 0 ? std::string{'-', o.short_name, ',', ' '} : std::string(4, ' ');
            names += "--";
            names += o.long_name;
            // Only an option that takes a value gets '=' and its placeholder; a flag such as
            // --strict stands alone.
            if (o.takes_value()) {
                names += '=';
                names += value_placeholder(o.value);
            }
            out += help_item(names, use.help, column);
        }
    }
    return out;
}
