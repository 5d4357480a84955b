// SPDX-License-Identifier: MIT
#include "args.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "completion.h"
#include "options.h"

namespace {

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
    std::string_view nearest;
    std::size_t best = 3;
    std::vector<std::string_view> names;
    for (const command_entry& c : command_table()) {
        if (!c.listed()) continue;
        names.push_back(c.name);
        std::size_t d = edit_distance(word, c.name);
        if (d < best) {
            best = d;
            nearest = c.name;
        }
    }
    if (!nearest.empty()) return message + "; did you mean '" + std::string(nearest) + "'?";
    message += "; the commands are ";
    for (std::size_t i = 0; i < names.size(); ++i)
        message += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return message;
}

// An unknown option may be a mistyped password: it is never repeated, only
// where it stands.
std::string unknown_option(int position) {
    return "argument " + std::to_string(position) +
           " is not an option of this command (not shown, as it may be a value; a value that begins with "
           "'-' goes after '--')";
}

std::string command_name(command_word c) {
    const command_entry* entry = command_of(c);
    return entry != nullptr && entry->word != command_word::legacy ? std::string(entry->name) : "pwcode";
}

bool command_from(std::string_view word, command_word& out) {
    const command_entry* entry = find_command(word);
    if (entry == nullptr) return false;
    out = entry->word;
    return true;
}

parse_outcome fail(command_word usage_of, std::string message) {
    parse_outcome r;
    r.ok = false;
    r.error = std::move(message);
    r.usage_of = usage_of;
    return r;
}

// Records an option; returns an error message, empty when accepted.
std::string apply(arguments& a, const option_spec& o, const char* value) {
    if (std::string error = o.effect(a, o, value); !error.empty()) return error;
    if (o.takes_value() && *value == '\0')
        return std::string("option --") + o.long_name + " needs " + value_needed(o.value) + ", not an empty text";
    return {};
}

// An option given in the form of its command that does not take it (rekey
// with or without --in-place): the message, or empty. The options are
// looked at in the table's order.
std::string misplaced_option(command_word cmd, const arguments& a, const std::vector<const option_spec*>& given) {
    for (const option_spec& o : option_table()) {
        if (std::find(given.begin(), given.end(), &o) == given.end()) continue;
        const option_use* use = use_of(cmd, o);
        option_form wrong = a.in_place ? option_form::without_in_place : option_form::in_place;
        if (use == nullptr || use->rule.form != wrong) continue;
        if (!use->rule.refusal.empty()) return std::string(use->rule.refusal);
        std::string name = command_name(cmd);
        return wrong == option_form::in_place ? std::string("--") + o.long_name + " goes with " + name + " --in-place"
                                              : name + " --in-place takes no --" + o.long_name;
    }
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
    if (general != nullptr && general->is("help")) {
        parse_outcome r;
        r.args.command = command_word::help;
        r.args.show_help = true;
        return r;
    }
    if (general != nullptr && general->is("version")) {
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
    std::vector<const option_spec*> given;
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
            if (o == nullptr) return fail(cmd, unknown_option(i));
            given.push_back(o);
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
            if (o == nullptr) return fail(cmd, unknown_option(i));
            given.push_back(o);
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

    if (cmd == command_word::completion) {
        if (values != 1 || completion_script(a.value).empty())
            return fail(cmd, "completion takes the name of a shell: bash, zsh or fish");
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
    if (cmd == command_word::exec && a.reload != nullptr) {
        if (values > 0 || !a.bindings.empty() || a.strict || a.allow_empty || !a.key_files.empty())
            return fail(cmd, "exec --reload PID takes nothing else: the running pwcode has its own options");
        return r;
    }
    if (cmd == command_word::exec) {
        if (values == 0) return fail(cmd, "exec needs the PROGRAM to run, after '--'");
        if (a.bindings.empty()) return fail(cmd, "exec needs at least one --env, --env-file, --decode-env or --file");
        a.value = nullptr;
        return r;
    }
    const char* what = cmd == command_word::encode ? "PASSWORD" : "DIGITS";
    if (std::string misplaced = misplaced_option(cmd, a, given); !misplaced.empty()) return fail(cmd, misplaced);
    if (cmd == command_word::rekey && a.in_place) {
        if (values == 0) return fail(cmd, "rekey --in-place needs at least one PATH");
        return r;
    }
    if (cmd == command_word::rekey) {
        if (values > 0) return fail(cmd, "rekey takes no value: it reads digit texts from standard input");
        if (a.new_key_file == nullptr) return fail(cmd, "rekey needs --new-key-file FILE");
    } else if (a.filter()) {
        if (values > 0)
            return fail(cmd, command_name(cmd) + (a.zero_terminated ? " -z" : " --lines") +
                                 " reads its values from standard input; give no " + what);
    } else if (values > 1) {
        return fail(cmd, command_name(cmd) + " takes at most one " + what + " (quote a value that holds blanks)");
    }
    return r;
}
