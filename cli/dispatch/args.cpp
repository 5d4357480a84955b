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
    // Lengths more than two apart need at least three edits, so 3 is returned without filling the
    // table. A b of 40 or more bytes also gets 3, since row holds only 40 entries.
    if (a.size() > b.size() + 2 || b.size() > a.size() + 2) return 3;
    std::size_t row[40];
    if (b.size() >= 40) return 3;
    // A single reused row of the edit table: row[j] is the cost of turning a's first i bytes into
    // b's first j bytes. diagonal holds the previous row's entry at j-1.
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
    // Capped at 3. For example "ecnode" against "encode" gives 2 (two replaced bytes), close
    // enough to be suggested.
    return row[b.size()] < 3 ? row[b.size()] : 3;
}

// The command a mistyped word was likely meant to be; the word itself is
// never repeated, since it may be a password given in the wrong place.
std::string unknown_command(std::string_view word, const command_tables& t) {
    // Only listed commands are suggested or named. The first command at the smallest distance
    // wins, since only a strictly smaller distance replaces it; distance 3 or more suggests
    // nothing.
    std::string message = "unknown command";
    std::string_view nearest;
    std::size_t best = 3;
    std::vector<std::string_view> names;
    for (const command_entry& c : t.commands) {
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
    // The position is the argv index, so the first argument after the program is argument 1.
    return "argument " + std::to_string(position) +
           " is not an option of this command (not shown, as it may be a value; a value that begins with "
           "'-' goes after '--')";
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
    // The option's own effect runs first and may refuse. Then an empty value is refused for any
    // value-taking option; flags pass a null value, which is why takes_value is tested first.
    if (std::string error = o.effect(a, o, value); !error.empty()) return error;
    if (o.takes_value() && *value == '\0')
        return std::string("option --") + o.long_name + " needs " + value_needed(o.value) + ", not an empty text";
    return {};
}

// Compares table addresses, so an option counts as given whether it was written in its long or
// short form.
bool was_given(const std::vector<const option_spec*>& given, const option_spec& o) {
    return std::find(given.begin(), given.end(), &o) != given.end();
}

// "a, b and c", or with "or".
std::string listing(const std::vector<std::string>& items, std::string_view last) {
    // ["a","b","c"] with "and" gives "a, b and c"; one item stands alone; no items give an empty
    // text.
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i + 1 == items.size() && i > 0) {
            out += ' ';
            out += last;
            out += ' ';
        } else if (i > 0) {
            out += ", ";
        }
        out += items[i];
    }
    return out;
}

// An option given in the form of its command that does not take it (rekey
// with or without --in-place): the message, or empty. The options are
// looked at in the table's order; the message names every option of that
// other form with it, unless the option's rule has it alone.
std::string misplaced_option(const command_entry& c, const command_form& form,
                             const std::vector<const option_spec*>& given, std::span<const option_spec> options) {
    // Only a command whose second form has a selector can have an option given in the wrong form.
    if (c.forms[1].selector.empty()) return {};
    const command_form& selected = c.forms[1];
    // The form that was not selected; an option belonging only to it is misplaced.
    option_form wrong = form.form == option_form::in_place ? option_form::without_in_place : option_form::in_place;
    // The first given option in table order that belongs to the other form decides the whole
    // message.
    for (const option_spec& o : options) {
        if (!was_given(given, o)) continue;
        const option_use* use = use_of(c.word, o);
        if (use == nullptr || use->rule.form != wrong) continue;
        std::vector<const option_spec*> named{&o};
        // Unless its rule marks it alone, every non-alone option of that other form is named,
        // ordered by its listed rank; stable_sort keeps table order among equal ranks.
        if (!use->rule.alone) {
            named.clear();
            std::vector<std::pair<signed char, const option_spec*>> members;
            for (const option_spec& other : options) {
                const option_use* u = use_of(c.word, other);
                if (u != nullptr && u->rule.form == wrong && !u->rule.alone)
                    members.emplace_back(u->rule.listed, &other);
            }
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& m : members) named.push_back(m.second);
        }
        std::vector<std::string> names;
        // Options of the in_place form are told to go with the selected form. Otherwise the
        // selected form's head, with its about text if any, says it takes none of them.
        if (wrong == option_form::in_place) {
            for (const option_spec* n : named) names.push_back(std::string("--") + n->long_name);
            return listing(names, "and") + (names.size() > 1 ? " go with " : " goes with ") + form_head(c, selected);
        }
        for (const option_spec* n : named) names.push_back(usage_name(*n));
        std::string head = form_head(c, selected);
        if (!selected.about.empty()) {
            head += ' ';
            head += selected.about;
            head += "; it";
        }
        return head + " takes no " + listing(names, "or");
    }
    return {};
}

// The options of the form that it does not run without, one or any of
// several: the message when none was given, or empty.
std::string missing_option(const command_entry& c, const command_form& form,
                           const std::vector<const option_spec*>& given, std::span<const option_spec> options) {
    // The options this form needs are those whose needed is any or this form. Giving any one of
    // them satisfies the check, so the first one found among those given returns empty.
    std::vector<std::string> needed;
    const option_spec* only = nullptr;
    for (const option_spec& o : options) {
        const option_use* use = use_in_form(c, form, o);
        if (use == nullptr || !use->needed || (*use->needed != option_form::any && *use->needed != form.form)) continue;
        if (was_given(given, o)) return {};
        needed.push_back(std::string("--") + o.long_name);
        only = &o;
    }
    std::string who = form_head(c, form);
    if (needed.empty()) return {};
    // Several needed options ask for at least one; a single one is named with its value
    // placeholder.
    if (needed.size() > 1) return who + " needs at least one " + listing(needed, "or");
    std::string message = who + " needs " + needed[0];
    if (only->takes_value()) {
        message += ' ';
        message += value_placeholder(only->value);
    }
    return message;
}

// What is wrong with the plain arguments of a form, or empty.
std::string wrong_plain_arguments(const command_entry& c, const command_form& form, const arguments& a, int values,
                                  const command_tables& t) {
    const plain_arguments& p = form.plain;
    std::string who = form_head(c, form);
    // A filtering run reads its values from standard input, so any plain value is refused before
    // the counts are checked.
    if (p.none_when_filtering && a.filter() && values > 0)
        return who + (a.zero_terminated ? " -z" : " --lines") + " reads its values from standard input; give no " +
               std::string(p.name);
    // The count comes first. The kind is checked only when the count fits and a value was given.
    bool wrong_count = values < p.least || values > p.most;
    bool wrong_kind = false;
    if (!wrong_count && values > 0) {
        // A shell value is wrong when no completion script exists for it. A value that names no
        // command gets the unknown-command message, with a suggestion, at once.
        if (p.kind == argument_kind::shell) wrong_kind = completion_script(a.value, t).empty();
        if (p.kind == argument_kind::command && find_command(a.value, t) == nullptr) return unknown_command(a.value, t);
    }
    if (!wrong_count && !wrong_kind) return {};
    // A form's own refusal text replaces every generic message below.
    if (!p.refusal.empty()) return std::string(p.refusal);
    if (p.most == 0) {
        std::string message = who + " takes no value";
        if (!p.why_none.empty()) {
            message += ": ";
            message += p.why_none;
        }
        return message;
    }
    if (values < p.least) return who + " needs at least one " + std::string(p.name);
    return who + " takes at most one " + std::string(p.name) + " (quote a value that holds blanks)";
}

// pwcode v PASSWORD OUTFILE / pwcode e DIGITS OUTFILE: exactly three
// arguments, taken literally (the password "--help" is a password).
parse_outcome parse_legacy(const command_entry& c, int argc, const char* const* argv) {
    // argc - 2 counts the arguments after the command word; the form's least and most bound it.
    // The arguments are then taken as they stand, with no option parsing.
    const plain_arguments& p = c.forms[0].plain;
    if (argc - 2 < p.least || argc - 2 > p.most) return fail(command_word::legacy, std::string(p.refusal));
    parse_outcome r;
    arguments& a = r.args;
    a.legacy = true;
    // The first byte of the command word picks encode for 'v' and decode for anything else.
    a.command = argv[1][0] == 'v' ? command_word::encode : command_word::decode;
    a.value = argv[2];
    a.output = argv[3];
    return r;
}

}  // namespace

parse_outcome parse_arguments(int argc, const char* const* argv, const command_tables& t) {
    if (argc < 2) return fail(command_word::none, "no command given");
    std::string_view first = argv[1];
    // pwcode --help, pwcode --version
    const option_spec* general =
        first.starts_with("--")                ? find_long_option(first.substr(2), command_word::none, t.options)
        : first.size() == 2 && first[0] == '-' ? find_short_option(first[1], command_word::none, t.options)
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
    // Any other leading '-' is an option before the command word. A known option of some command
    // gets a hint to move it; anything else is reported only by its position.
    if (first.size() > 1 && first[0] == '-') {
        if (const option_spec* o = option_of_any_command(first, t.options))
            return fail(command_word::none, std::string("the option --") + o->long_name +
                                                " goes after the command word, as in 'pwcode COMMAND --" +
                                                o->long_name + "'");
        return fail(command_word::none, unknown_option(1));
    }

    const command_entry* entry = find_command(first, t);
    if (entry == nullptr) return fail(command_word::none, unknown_command(first, t));
    command_word cmd = entry->word;
    // A command whose first form takes legacy arguments skips option parsing, so "--help" there is
    // a value.
    if (entry->forms[0].plain.kind == argument_kind::legacy) return parse_legacy(*entry, argc, argv);

    parse_outcome r;
    arguments& a = r.args;
    a.command = cmd;
    int values = 0;
    bool options_done = false;
    // PROGRAM's own options are PROGRAM's: exec's end at PROGRAM.
    bool options_end_at_value = entry->forms[0].plain.kind == argument_kind::program;
    // Records each option in command-line order, duplicates included; the form checks only ask
    // whether an option appears.
    std::vector<const option_spec*> given;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (++values == 1) a.value = argv[i];
            // Every value is also kept in paths, for commands that take many; a.value holds only
            // the first.
            a.paths.push_back(argv[i]);
            if (options_end_at_value) options_done = true;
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
            const option_spec* o = find_long_option(name, cmd, t.options);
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
            // Once help is asked for, the remaining arguments are not parsed, so their errors are
            // never reported.
            if (a.show_help) break;
            continue;
        }
        // A group of short options: "-zl", "-oFILE", "-o FILE".
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const option_spec* o = find_short_option(arg[j], cmd, t.options);
            // The message gives the argument's position only, never the option letters, which may
            // be part of a password.
            if (o == nullptr) return fail(cmd, unknown_option(i));
            given.push_back(o);
            const char* value = nullptr;
            if (o->takes_value()) {
                if (j + 1 < arg.size()) value = argv[i] + j + 1;
                else if (i + 1 < argc) value = argv[++i];
                else return fail(cmd, std::string("option -") + o->short_name + " needs " + value_needed(o->value));
                std::string err = apply(a, *o, value);
                if (!err.empty()) return fail(cmd, err);
                // The value used up the rest of the group, so no more letters are read from it.
                break;
            }
            // Unlike in a simple flag table, a flag's effect may refuse, so its result is checked.
            if (std::string err = apply(a, *o, value); !err.empty()) return fail(cmd, err);
        }
        if (a.show_help) break;
    }

    // COMMAND --help: show its help, ignore the rest.
    if (a.show_help && cmd != command_word::help) {
        // help's own --help skips this branch and is handled as the help form further down.
        a.help_topic = cmd;
        return r;
    }

    // exec --reload PID asks a running pwcode exec: it takes no program and
    // none of the options that say what a program gets.
    if (cmd == command_word::exec && a.reload != nullptr) {
        // Any program, binding, strictness, empty-value or key option alongside --reload is
        // refused as a whole.
        if (values > 0 || !a.bindings.empty() || a.strict || a.allow_empty || !a.key_files.empty())
            return fail(cmd, "exec --reload PID takes nothing else: the running pwcode has its own options");
        a.value = nullptr;
        return r;
    }
    // form_in picks the form from the options given. The checks then run in a fixed order:
    // misplaced options, plain arguments, missing options, and only the first failure is reported.
    const command_form& form = form_in(*entry, given);
    if (std::string misplaced = misplaced_option(*entry, form, given, t.options); !misplaced.empty())
        return fail(cmd, misplaced);
    if (std::string wrong = wrong_plain_arguments(*entry, form, a, values, t); !wrong.empty()) return fail(cmd, wrong);
    if (std::string missing = missing_option(*entry, form, given, t.options); !missing.empty())
        return fail(cmd, missing);
    // --with-key says how --sealed seals: alone it would be ignored.
    if (cmd == command_word::keygen && a.with_key != nullptr && !a.sealed)
        return fail(cmd, "--with-key goes with keygen --sealed");

    // A program value stays in paths but is not kept as a PASSWORD.
    switch (form.plain.kind) {
    case argument_kind::program: a.value = nullptr; break;
    case argument_kind::command:
        // pwcode help [COMMAND]: the help of COMMAND, or the general one.
        a.show_help = true;
        // find_command cannot return null here: a non-null value means a count within range, and
        // wrong_plain_arguments has already refused an unknown command name.
        a.help_topic = a.value != nullptr ? find_command(a.value, t)->word : command_word::none;
        // "help help" shows the general help, like plain "help".
        if (a.help_topic == command_word::help) a.help_topic = command_word::none;
        a.value = nullptr;
        break;
    default: break;
    }
    return r;
}
