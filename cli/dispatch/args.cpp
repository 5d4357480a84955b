#include "args.h"

#include <cstring>
#include <string_view>

#include "../exec/exec.h"
#include "options.h"

namespace {

constexpr const char* command_names[] = {"encode", "decode", "rekey", "scan", "keygen", "exec", "serve", "help"};

// Edits (insert, delete, replace a byte) that turn a into b, up to 3.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    if (a.size() > b.size() + 2 || b.size() > a.size() + 2) return 3;
    std::size_t row[40];
    if (b.size() >= 40) return 3;
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            std::size_t best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (above + 1 < best) best = above + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[b.size()] < 3 ? row[b.size()] : 3;
}

// The command a mistyped word was likely meant to be; the word itself is
// never repeated, since it may be a password given in the wrong place.
std::string unknown_command(std::string_view word) {
    std::string message = "unknown command";
    const char* nearest = nullptr;
    std::size_t best = 3;
    for (const char* name : command_names) {
        std::size_t d = edit_distance(word, name);
        if (d < best) {
            best = d;
            nearest = name;
        }
    }
    if (nearest != nullptr) return message + "; did you mean '" + nearest + "'?";
    return message + "; the commands are encode, decode, rekey, scan, keygen, exec, serve and help";
}

// An unknown option may be a mistyped password: it is never repeated, only
// where it stands.
std::string unknown_option(int position) {
    return "argument " + std::to_string(position) +
           " is not an option of this command (not shown, as it may be a value; a value that begins with "
           "'-' goes after '--')";
}

const char* command_name(command_word c) {
    switch (c) {
    case command_word::encode: return "encode";
    case command_word::decode: return "decode";
    case command_word::rekey: return "rekey";
    case command_word::scan: return "scan";
    case command_word::keygen: return "keygen";
    case command_word::exec: return "exec";
    case command_word::serve: return "serve";
    case command_word::help: return "help";
    default: return "pwcode";
    }
}

bool command_from(std::string_view word, command_word& out) {
    if (word == "encode") out = command_word::encode;
    else if (word == "decode") out = command_word::decode;
    else if (word == "rekey") out = command_word::rekey;
    else if (word == "scan") out = command_word::scan;
    else if (word == "keygen") out = command_word::keygen;
    else if (word == "exec") out = command_word::exec;
    else if (word == "serve") out = command_word::serve;
    else if (word == "help") out = command_word::help;
    else if (word == "v" || word == "e") out = command_word::legacy;
    else return false;
    return true;
}

parse_outcome fail(command_word usage_of, std::string message) {
    parse_outcome r;
    r.ok = false;
    r.error = std::move(message);
    r.usage_of = usage_of;
    return r;
}

// What an option's value must be, for a message on one that lacks it.
std::string value_needed(option_value v) {
    switch (v) {
    case option_value::name: return "a variable name";
    case option_value::name_file: return "NAME=FILE, a variable name and a file";
    default: return "a file name";
    }
}

// exec's --env NAME=FILE, --decode-env NAME, --file NAME=FILE, --env-file
// FILE (whose names are checked when it is read). Neither NAME nor FILE is
// repeated in a message: either may be a password typed in the wrong place.
std::string add_binding(arguments& a, const option_spec& o, const char* value) {
    if (o.id == option_id::env_file) {
        if (*value == '\0') return "option --env-file needs " + value_needed(o.value) + ", not an empty text";
        a.bindings.push_back({exec_route::env_file, {}, value});
        return {};
    }
    exec_binding b{o.id == option_id::env          ? exec_route::env
                   : o.id == option_id::decode_env ? exec_route::decode_env
                                                   : exec_route::file,
                   {},
                   nullptr};
    std::string_view text = value;
    std::string option = std::string("--") + o.long_name;
    if (b.route == exec_route::decode_env) {
        b.name = text;
    } else {
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq + 1 == text.size())
            return "option " + option + " takes " + value_needed(o.value);
        b.name = text.substr(0, eq);
        b.file = value + eq + 1;
    }
    if (!is_variable_name(b.name))
        return "the NAME of option " + option +
               " is not a variable name (letters, digits and '_', not beginning with a digit)";
    for (const exec_binding& earlier : a.bindings)
        if (earlier.name == b.name)
            return "option " + option +
                   " names a variable that an earlier --env, --decode-env or --file names; "
                   "each variable is given once";
    a.bindings.push_back(std::move(b));
    return {};
}

// Records an option; returns an error message, empty when accepted.
std::string apply(arguments& a, const option_spec& o, const char* value) {
    switch (o.id) {
    case option_id::output: a.output = value; break;
    case option_id::key_file: a.key_files.push_back(value); break;
    case option_id::new_key_file: a.new_key_file = value; break;
    case option_id::old_key_file: a.old_key_files.push_back(value); break;
    case option_id::lines: a.lines = true; break;
    case option_id::zero_terminated: a.zero_terminated = true; break;
    case option_id::allow_empty: a.allow_empty = true; break;
    case option_id::in_place: a.in_place = true; break;
    case option_id::recursive: a.recursive = true; break;
    case option_id::strict: a.strict = true; break;
    case option_id::diff: a.diff = true; break;
    case option_id::check: a.check = true; break;
    case option_id::json: a.json = true; break;
    case option_id::baseline: a.baseline = value; break;
    case option_id::write_baseline: a.write_baseline = value; break;
    case option_id::socket: a.socket = value; break;
    case option_id::policy: a.policy = value; break;
    case option_id::env:
    case option_id::env_file:
    case option_id::decode_env:
    case option_id::file: return add_binding(a, o, value);
    case option_id::help: a.show_help = true; break;
    case option_id::version: break;  // only before the command word
    }
    if (o.takes_value() && *value == '\0')
        return std::string("option --") + o.long_name + " needs " + value_needed(o.value) + ", not an empty text";
    return {};
}

// pwcode v PASSWORD OUTFILE / pwcode e DIGITS OUTFILE: exactly three
// arguments, taken literally (the password "--help" is a password).
parse_outcome parse_legacy(int argc, const char* const* argv) {
    if (argc != 4)
        return fail(command_word::legacy, "the legacy form takes exactly two arguments after the command word v or e");
    parse_outcome r;
    arguments& a = r.args;
    a.legacy = true;
    a.command = argv[1][0] == 'v' ? command_word::encode : command_word::decode;
    a.value = argv[2];
    a.output = argv[3];
    return r;
}

}  // namespace

parse_outcome parse_arguments(int argc, const char* const* argv) {
    if (argc < 2) return fail(command_word::none, "no command given");
    std::string_view first = argv[1];
    // pwcode --help, pwcode --version
    const option_spec* general = first.starts_with("--") ? find_long_option(first.substr(2), command_word::none)
                                 : first.size() == 2 && first[0] == '-'
                                     ? find_short_option(first[1], command_word::none)
                                     : nullptr;
    if (general != nullptr && general->id == option_id::help) {
        parse_outcome r;
        r.args.command = command_word::help;
        r.args.show_help = true;
        return r;
    }
    if (general != nullptr && general->id == option_id::version) {
        parse_outcome r;
        r.args.command = command_word::version;
        if (argc > 2) return fail(command_word::none, "--version takes no arguments");
        return r;
    }
    if (first.size() > 1 && first[0] == '-') {
        if (const option_spec* o = option_of_any_command(first))
            return fail(command_word::none, std::string("the option --") + o->long_name +
                                                " goes after the command word, as in 'pwcode COMMAND --" +
                                                o->long_name + "'");
        return fail(command_word::none, unknown_option(1));
    }

    command_word cmd;
    if (!command_from(first, cmd)) return fail(command_word::none, unknown_command(first));
    if (cmd == command_word::legacy) return parse_legacy(argc, argv);

    parse_outcome r;
    arguments& a = r.args;
    a.command = cmd;
    int values = 0;
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (++values == 1) a.value = argv[i];
            a.paths.push_back(argv[i]);
            // PROGRAM's own options are PROGRAM's: exec's end at PROGRAM.
            if (cmd == command_word::exec) options_done = true;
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
            const option_spec* o = find_long_option(name, cmd);
            if (o == nullptr || (cmd == command_word::help && o->id != option_id::help))
                return fail(cmd, unknown_option(i));
            const char* value = nullptr;
            if (o->takes_value()) {
                if (eq != std::string_view::npos) value = argv[i] + 2 + eq + 1;
                else if (i + 1 < argc) value = argv[++i];
                else return fail(cmd, std::string("option --") + o->long_name + " needs " + value_needed(o->value));
            } else if (eq != std::string_view::npos) {
                return fail(cmd, std::string("option --") + o->long_name + " takes no value");
            }
            std::string err = apply(a, *o, value);
            if (!err.empty()) return fail(cmd, err);
            if (a.show_help) break;
            continue;
        }
        // A group of short options: "-zl", "-oFILE", "-o FILE".
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const option_spec* o = find_short_option(arg[j], cmd);
            if (o == nullptr || (cmd == command_word::help && o->id != option_id::help))
                return fail(cmd, unknown_option(i));
            const char* value = nullptr;
            if (o->takes_value()) {
                if (j + 1 < arg.size()) value = argv[i] + j + 1;
                else if (i + 1 < argc) value = argv[++i];
                else return fail(cmd, std::string("option -") + o->short_name + " needs " + value_needed(o->value));
                std::string err = apply(a, *o, value);
                if (!err.empty()) return fail(cmd, err);
                break;
            }
            apply(a, *o, value);
        }
        if (a.show_help) break;
    }

    if (cmd == command_word::help || a.show_help) {
        // pwcode help [COMMAND], or COMMAND --help: show help, ignore the rest.
        a.show_help = true;
        a.help_topic = cmd;
        if (cmd == command_word::help) {
            a.help_topic = command_word::none;
            if (values > 1) return fail(cmd, "help takes at most one command name");
            if (a.value != nullptr && !command_from(a.value, a.help_topic)) return fail(cmd, unknown_command(a.value));
            if (a.help_topic == command_word::help) a.help_topic = command_word::none;
            a.value = nullptr;
        }
        return r;
    }

    if (cmd == command_word::keygen) {
        if (values > 0) return fail(cmd, "keygen takes no value: it makes the key text itself");
        return r;
    }
    if (cmd == command_word::scan) {
        if (values == 0) return fail(cmd, "scan needs at least one PATH");
        return r;
    }
    if (cmd == command_word::serve) {
        if (values > 0) return fail(cmd, "serve takes no value: it answers the service manager's requests");
        return r;
    }
    if (cmd == command_word::exec) {
        if (values == 0) return fail(cmd, "exec needs the PROGRAM to run, after '--'");
        if (a.bindings.empty()) return fail(cmd, "exec needs at least one --env, --env-file, --decode-env or --file");
        a.value = nullptr;
        return r;
    }
    const char* what = cmd == command_word::encode ? "PASSWORD" : "DIGITS";
    if (cmd == command_word::rekey && a.in_place) {
        if (a.output != nullptr || a.lines || a.zero_terminated)
            return fail(cmd, "rekey --in-place rewrites the files it is given; it takes no -o, --lines or -z");
        if (values == 0) return fail(cmd, "rekey --in-place needs at least one PATH");
        return r;
    }
    if (cmd == command_word::rekey &&
        (a.recursive || a.strict || a.diff || a.check || !a.old_key_files.empty() || a.baseline != nullptr))
        return fail(cmd,
                    "--recursive, --strict, --diff, --check, --old-key-file and --baseline go with rekey --in-place");
    if (cmd == command_word::rekey && a.json) return fail(cmd, "--json goes with rekey --in-place");
    if (cmd == command_word::rekey) {
        if (values > 0) return fail(cmd, "rekey takes no value: it reads digit texts from standard input");
        if (a.new_key_file == nullptr) return fail(cmd, "rekey needs --new-key-file FILE");
    } else if (a.filter()) {
        if (values > 0)
            return fail(cmd, std::string(command_name(cmd)) + (a.zero_terminated ? " -z" : " --lines") +
                                 " reads its values from standard input; give no " + what);
    } else if (values > 1) {
        return fail(
            cmd, std::string(command_name(cmd)) + " takes at most one " + what + " (quote a value that holds blanks)");
    }
    return r;
}
