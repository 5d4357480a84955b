/*
 * Turns a command line into a parse_outcome: a request for encode, decode, rekey, keygen or help,
 * or a refusal with the command whose usage to show. The first argument picks the command, or is
 * --help or --version. A single pass over the rest separates plain values from long options (with
 * "=VALUE" or the next argument) and groups of short options. Each option is looked up in one
 * table, filtered by allowed() for the command, and recorded through apply(). Per-command checks
 * on the count of values and on needed options then give the final request. No message repeats a
 * value that may be a password, and an unknown option is named only when it looks like an option
 * name.
 */
#include "args.h"

#include <cstring>
#include <string_view>

namespace {

enum class option_id { output, key_file, new_key_file, lines, zero_terminated, help };

// One row of the table. A short_name of 0 is never matched by find_short, and rekey_only rows are
// accepted by allowed() only for rekey.
struct option_spec {
    char short_name;  // 0: none
    const char* long_name;
    bool takes_value;
    option_id id;
    bool rekey_only;
};

// Searched in order by find_long and find_short; the first row that matches and is allowed for the
// command wins.
constexpr option_spec options[] = {
    {'o', "output", true, option_id::output, false},
    {'k', "key-file", true, option_id::key_file, false},
    {0, "new-key-file", true, option_id::new_key_file, true},
    {'l', "lines", false, option_id::lines, false},
    {'z', "zero-terminated", false, option_id::zero_terminated, false},
    {'h', "help", false, option_id::help, false},
};

// Accepts 1 to 32 bytes of lowercase letters, digits and '-': the only names unknown_long echoes
// back. For example "ouput" is shown, while "Secret1" or an empty name is not.
bool is_lower_word(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An unknown option may be a mistyped password: its name is repeated only
// when it looks like an option name, and never any value after "=".
std::string unknown_long(std::string_view arg) {
    // The name runs from just after "--" to the first '=', or to the end. For "--foo=bar", find
    // gives 5, so substr(2, 3) yields "foo" and the value is never part of the message.
    std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                  : arg.find('=') - 2);
    if (is_lower_word(name)) return "unknown option '--" + std::string(name) + "'";
    return "unknown option (not shown; a value that begins with '-' goes after '--')";
}

std::string unknown_short(char c) {
    // Only an ASCII letter after '-' is echoed; a digit or other byte gets the message that shows
    // nothing.
    if (is_letter(c)) return std::string("unknown option '-") + c + "'";
    return "unknown option (not shown; a value that begins with '-' goes after '--')";
}

// Names a command in messages; any other word, including none, version and legacy, falls back to
// the program name.
const char* command_name(command_word c) {
    switch (c) {
    case command_word::encode: return "encode";
    case command_word::decode: return "decode";
    case command_word::rekey: return "rekey";
    case command_word::keygen: return "keygen";
    case command_word::help: return "help";
    default: return "pwcode";
    }
}

// Maps a first argument to its command. 'v' and 'e' map to legacy only so that the caller can
// refuse them with usage. For any other word it returns false and leaves out unchanged.
bool command_from(std::string_view word, command_word& out) {
    if (word == "encode") out = command_word::encode;
    else if (word == "decode") out = command_word::decode;
    else if (word == "rekey") out = command_word::rekey;
    else if (word == "keygen") out = command_word::keygen;
    else if (word == "help") out = command_word::help;
    else if (word == "v" || word == "e") out = command_word::legacy;
    else return false;
    return true;
}

// The usage_of field tells the caller which command's usage lines go with the message.
parse_outcome fail(command_word usage_of, std::string message) {
    parse_outcome r;
    r.ok = false;
    r.error = std::move(message);
    r.usage_of = usage_of;
    return r;
}

// keygen reads no key and no values: it takes only -o and -h.
bool allowed(const option_spec& o, command_word c) {
    // Under keygen only output and help are accepted. Other commands reject rekey_only rows unless
    // the command is rekey, so --new-key-file after encode is not found and is reported as
    // unknown.
    if (c == command_word::keygen) return o.id == option_id::output || o.id == option_id::help;
    return !o.rekey_only || c == command_word::rekey;
}

const option_spec* find_long(std::string_view name, command_word c) {
    for (const auto& o : options)
        if (name == o.long_name && allowed(o, c)) return &o;
    return nullptr;
}

const option_spec* find_short(char s, command_word c) {
    for (const auto& o : options)
        if (o.short_name != 0 && s == o.short_name && allowed(o, c)) return &o;
    return nullptr;
}

// Records an option; returns an error message, empty when accepted.
std::string apply(arguments& a, const option_spec& o, const char* value) {
    // The value is stored before it is checked, so an empty value is recorded and then refused.
    // The caller then returns a fresh failure outcome instead of these arguments.
    switch (o.id) {
    case option_id::output: a.output = value; break;
    case option_id::key_file: a.key_file = value; break;
    case option_id::new_key_file: a.new_key_file = value; break;
    case option_id::lines: a.lines = true; break;
    case option_id::zero_terminated: a.zero_terminated = true; break;
    case option_id::help: a.show_help = true; break;
    }
    // Flags pass a null value, but takes_value is false for them, so the test stops before reading
    // through it.
    if (o.takes_value && *value == '\0') return std::string("option --") + o.long_name + " needs a file name, not an empty text";
    return {};
}

}  // namespace

parse_outcome parse_arguments(int argc, const char* const* argv) {
    // argv[0] is the program itself; without argv[1] there is no command word.
    if (argc < 2) return fail(command_word::none, "no command given");
    std::string_view first = argv[1];
    // Help and version count here only as the very first argument. A --help after a command word
    // is handled in the option loop.
    if (first == "--help" || first == "-h") {
        parse_outcome r;
        r.args.command = command_word::help;
        r.args.show_help = true;
        return r;
    }
    if (first == "--version") {
        parse_outcome r;
        r.args.command = command_word::version;
        if (argc > 2) return fail(command_word::none, "--version takes no arguments");
        return r;
    }
    // Any other argument starting with '-' (but not a lone "-") is an option placed before a
    // command word.
    if (first.size() > 1 && first[0] == '-') {
        if (first.starts_with("--")) return fail(command_word::none, unknown_long(first));
        return fail(command_word::none, unknown_short(first[1]));
    }

    command_word cmd;
    if (!command_from(first, cmd))
        return fail(command_word::none, "unknown command; the commands are encode, decode, rekey, keygen and help");
    // v and e only reach this parser as a refusal; it never builds a legacy request.
    if (cmd == command_word::legacy)
        return fail(command_word::legacy,
                    "the legacy form takes exactly two arguments after the command word v or e");

    parse_outcome r;
    arguments& a = r.args;
    a.command = cmd;
    // Counts every plain argument, but only the first is kept in a.value. The checks after the
    // loop use the count to refuse extra values.
    int values = 0;
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // After "--", a lone "-", or any argument not starting with '-' is a value. So "-" itself
        // can be given as a value.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (++values == 1) a.value = argv[i];
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg.starts_with("--")) {
            std::string_view body = arg.substr(2);
            std::size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            const option_spec* o = find_long(name, cmd);
            // Under help only --help is accepted; any other option, even a known one, is reported
            // as unknown.
            if (o == nullptr || (cmd == command_word::help && o->id != option_id::help))
                return fail(cmd, unknown_long(arg));
            const char* value = nullptr;
            if (o->takes_value) {
                // The value starts after "--", the name and '='. In "--output=x", eq is 6 within
                // the body, so the value begins at argv[i] + 9.
                if (eq != std::string_view::npos)
                    value = argv[i] + 2 + eq + 1;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return fail(cmd, std::string("option --") + o->long_name + " needs a file name");
            } else if (eq != std::string_view::npos) {
                return fail(cmd, std::string("option --") + o->long_name + " takes no value");
            }
            std::string err = apply(a, *o, value);
            if (!err.empty()) return fail(cmd, err);
            // Once help is asked for, the remaining arguments are not parsed, so their errors are
            // never reported.
            if (a.show_help) break;
            continue;
        }
        // A group of short options: "-zl", "-oFILE", "-o FILE".
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const option_spec* o = find_short(arg[j], cmd);
            if (o == nullptr || (cmd == command_word::help && o->id != option_id::help))
                return fail(cmd, unknown_short(arg[j]));
            const char* value = nullptr;
            if (o->takes_value) {
                if (j + 1 < arg.size())
                    value = argv[i] + j + 1;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return fail(cmd, std::string("option -") + o->short_name + " needs a file name");
                std::string err = apply(a, *o, value);
                if (!err.empty()) return fail(cmd, err);
                // The value used up the rest of the group, so no more letters are read from it.
                break;
            }
            // A flag has no value, and apply refuses only empty values, so its result needs no
            // check.
            apply(a, *o, value);
        }
        if (a.show_help) break;
    }

    // Help, asked for either way, skips every count check below, so stray values are ignored.
    if (cmd == command_word::help || a.show_help) {
        // pwcode help [COMMAND], or COMMAND --help: show help, ignore the rest.
        a.show_help = true;
        a.help_topic = cmd;
        // For help, the first value, if any, names the topic. "help help" shows the general help
        // like plain "help", and more than one value is refused.
        if (cmd == command_word::help) {
            a.help_topic = command_word::none;
            if (values > 1) return fail(cmd, "help takes at most one command name");
            if (a.value != nullptr && !command_from(a.value, a.help_topic))
                return fail(cmd, "unknown command; the commands are encode, decode, rekey, keygen and help");
            if (a.help_topic == command_word::help) a.help_topic = command_word::none;
            // Cleared so that the topic word is not later taken as a PASSWORD or DIGITS.
            a.value = nullptr;
        }
        return r;
    }

    if (cmd == command_word::keygen) {
        if (values > 0) return fail(cmd, "keygen takes no value: it makes the key text itself");
        return r;
    }
    // Names the value in messages: encode takes a PASSWORD, and every other command is told
    // DIGITS.
    const char* what = cmd == command_word::encode ? "PASSWORD" : "DIGITS";
    // rekey reads its digit texts from standard input, so it takes no value and cannot run without
    // the new key file.
    if (cmd == command_word::rekey) {
        if (values > 0) return fail(cmd, "rekey takes no value: it reads digit texts from standard input");
        if (a.new_key_file == nullptr) return fail(cmd, "rekey needs --new-key-file FILE");
    } else if (a.filter()) {
        if (values > 0)
            return fail(cmd, std::string(command_name(cmd)) + (a.zero_terminated ? " -z" : " --lines") +
                                 " reads its values from standard input; give no " + what);
    } else if (values > 1) {
        return fail(cmd, std::string(command_name(cmd)) + " takes at most one " + what +
                             " (quote a value that holds blanks)");
    }
    return r;
}
