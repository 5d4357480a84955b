// SPDX-License-Identifier: MIT
#include "completion.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "command_table.h"
#include "options.h"

namespace {

// The scripts, with @NAME@ where the tables' lists go.

constexpr std::string_view bash_script =
    R"script(# bash completion for pwcode(1), printed by 'pwcode completion bash' from
# the program's command and option tables when it is built.

# The name as typed, less its shell quoting: a backslash before a
# character, or an opening quote.
_pwcode_dequote() {
    local typed=$1 name= i c
    case $typed in
    \'*) printf '%s' "${typed#\'}"; return ;;
    \"*) typed=${typed#\"} ;;
    esac
    for ((i = 0; i < ${#typed}; i++)); do
        c=${typed:i:1}
        if [[ $c == \\ ]] && ((i + 1 < ${#typed})); then
            ((i++))
            c=${typed:i:1}
        fi
        name+=$c
    done
    printf '%s' "$name"
}

# Offers the files whose names begin with $1, one reply per name however
# many blanks it holds. Normally bash quotes them and gives a directory its
# slash (-o filenames). $2 is the text before the name in the same word,
# "--key-file=" when '=' does not break words: bash then sees no file name,
# so the replies come quoted and with their slash from here.
_pwcode_files() {
    local prefix=${2-} name quoted
    local -a names
    mapfile -t names < <(compgen -f -- "$(_pwcode_dequote "$1")")
    if [[ -z $prefix ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=("${names[@]}")
        return
    fi
    COMPREPLY=()
    for name in "${names[@]}"; do
        printf -v quoted '%q' "$name"
        [[ -d $name ]] && quoted+=/
        COMPREPLY+=("$prefix$quoted")
    done
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
}

_pwcode() {
    # The words up to the cursor, with "--opt" "=" "value" (bash splits at
    # '=') put together again as "--opt=value".
    local -a words=()
    local i word join=0
    for ((i = 0; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((join)); then
            words[-1]+=$word
            join=0
        elif ((i > 1)) && [[ $word == = && ${words[-1]} == --* && ${words[-1]} != *=* ]]; then
            words[-1]+==
            join=1
        else
            words+=("$word")
        fi
    done
    local cword=$((${#words[@]} - 1))
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()

    local commands="@COMMANDS@"
    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W '@GENERAL_OPTIONS@' -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    # exec: after '--', PROGRAM, a command, then its arguments, files.
    if [[ @PROGRAM_TEST@ ]]; then
        for ((i = 2; i < cword; i++)); do
            if [[ ${words[i]} == -- ]]; then
                if ((i + 1 == cword)); then
                    mapfile -t COMPREPLY < <(compgen -c -- "$cur")
                else
                    _pwcode_files "$cur"
                fi
                return
            fi
        done
    fi

    local options
    case ${words[1]} in
@PLAIN_ARMS@
@COMMAND_OPTIONS@
    *) return ;;
    esac
    local files="@FILE_OPTIONS@"

    # --opt=FILE
    if [[ $cur == --*=* ]]; then
        local option=${cur%%=*}
        if [[ " $options " == *" $option "* && " $files " == *" $option "* ]]; then
            if [[ $COMP_WORDBREAKS == *=* ]]; then
                _pwcode_files "${cur#*=}"
            else
                _pwcode_files "${cur#*=}" "$option="
            fi
        fi
        return
    fi
    # --opt FILE, -o FILE
    if [[ " $options " == *" $prev "* && " $files " == *" $prev "* ]]; then
        _pwcode_files "$cur"
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # The PATHs of scan and rekey --in-place are files; other values (a
    # password, a digit text) are never completed.
    if [[ @PATH_TEST@ ]]; then
        _pwcode_files "$cur"
    fi
}
complete -F _pwcode pwcode
)script";

// The zsh script gives _arguments three arrays: options from the command's branch, arguments from
// the argument arms, and flags, which starts as -s -S and which a program arm extends. Before the
// call, shift words and CURRENT-- drop the program name, so the command word stands first and
// _arguments counts positions from the arguments after it.
constexpr std::string_view zsh_script = R"script(#compdef pwcode
# zsh completion for pwcode(1), printed by 'pwcode completion zsh' from the
# program's command and option tables when it is built.

_pwcode() {
    local -a commands general_options options arguments flags=(-s -S)
    commands=(
@COMMANDS@
    )
    general_options=(
@GENERAL_OPTIONS@
    )
    if ((CURRENT == 2)); then
        if [[ $PREFIX == -* ]]; then
            _describe -t options 'pwcode option' general_options
        else
            _describe -t commands 'pwcode command' commands
        fi
        return
    fi
    case $words[2] in
@PLAIN_ARMS@
@COMMAND_OPTIONS@
    (*) return 1 ;;
    esac
    # The PATHs of scan and rekey --in-place are files; exec runs PROGRAM
    # with its arguments. Other values (a password, a digit text) are
    # never completed.
    case $words[2] in
@ARGUMENT_ARMS@
    esac
    shift words
    ((CURRENT--))
    _arguments $flags $options $arguments
}

_pwcode "$@"
)script";

// The opening complete -c pwcode -f turns file completion off at every position; each filled -F
// line turns it back on only under its own condition. No line end follows @ARGUMENTS@ because
// every filled line brings its own.
constexpr std::string_view fish_script =
    R"script(# fish completion for pwcode(1), printed by 'pwcode completion fish' from
# the program's command and option tables when it is built.

# Values (a password, a digit text) are never completed; file names only
# where a file goes.
complete -c pwcode -f

@COMMANDS@
@GENERAL_OPTIONS@
@COMMAND_OPTIONS@
# The PATHs of scan and rekey --in-place, what follows exec's '--', the
# legacy form's OUTFILE.
@ARGUMENTS@)script";

// Appends word to a list of words separated by blanks.
void add_word(std::string& list, std::string_view word) {
    // The blank goes only between words, so the first word added to an empty list has no leading
    // blank.
    if (!list.empty()) list += ' ';
    list += word;
}

// Only the first @NAME@ is replaced, and the result is a new string, so the scripts themselves
// stay constant. Each marker must therefore appear once in its script. For example, name
// "COMMANDS" gives the mark "@COMMANDS@".
std::string fill(std::string_view script, std::string_view name, std::string_view list) {
    std::string text(script);
    std::string mark = "@";
    mark += name;
    mark += '@';
    std::size_t at = text.find(mark);
    // A script without its marker would go out without the list.
    if (at == std::string::npos) throw std::logic_error("completion script without " + mark);
    text.replace(at, mark.size(), list);
    return text;
}

// The commands a completion offers: those the help lists.
std::vector<const command_entry*> offered_commands(const command_tables& t) {
    // Table order is kept. The pointers point into t.commands and stay valid only while t lives.
    std::vector<const command_entry*> out;
    for (const command_entry& c : t.commands)
        if (c.listed()) out.push_back(&c);
    return out;
}

// A command's kind is read from its first form alone, so every entry needs a forms[0].
argument_kind kind_of(const command_entry& c) { return c.forms[0].plain.kind; }

// The commands with a branch of options of their own. A command that takes
// the name of a command (help) or the legacy form has a branch of its own
// in every script, which completes its plain arguments alone.
std::vector<const command_entry*> commands_with_options(const command_tables& t) {
    // The break adds a command once, at the first option it takes. Commands come in the order the
    // help lists them.
    std::vector<const command_entry*> out;
    for (const command_entry* c : offered_commands(t)) {
        if (kind_of(*c) == argument_kind::command || kind_of(*c) == argument_kind::legacy) continue;
        for (const option_spec& o : t.options)
            if (takes_option(c->word, o)) {
                out.push_back(c);
                break;
            }
    }
    return out;
}

// The commands and forms whose plain arguments complete as files, those
// of a command's only form before those a selector option picks; then the
// commands that run a program.
struct plain_completion {
    // A command is paired with its form because a form picked by a selector needs the selector in
    // its test as well as the command name.
    std::vector<std::pair<const command_entry*, const command_form*>> paths;
    std::vector<const command_entry*> programs;
    std::vector<const command_entry*> commands;  // help
    std::vector<const command_entry*> legacy;    // v and e
};

// The outer loop puts every form without a selector before any form with one, across all commands.
// In the zsh case statement the first matching arm wins, so an unconditional arm for a command
// must precede its selected one or the selected arm would shadow it.
plain_completion plain_completions(const command_tables& t) {
    plain_completion out;
    for (bool selected : {false, true})
        for (const command_entry& c : t.commands)
            for (const command_form& form : c.used_forms())
                if (form.plain.kind == argument_kind::path && form.selector.empty() != selected)
                    out.paths.emplace_back(&c, &form);
    // Program and legacy commands are gathered whether or not they are listed; help-like commands
    // are gathered only when listed.
    for (const command_entry& c : t.commands) {
        if (kind_of(c) == argument_kind::program) out.programs.push_back(&c);
        if (kind_of(c) == argument_kind::command && c.listed()) out.commands.push_back(&c);
        if (kind_of(c) == argument_kind::legacy) out.legacy.push_back(&c);
    }
    return out;
}

// "v | e", "v e".
std::string names_of(const std::vector<const command_entry*>& commands, std::string_view separator) {
    std::string out;
    // The separator goes before every name but the first: legacy {v, e} with " | " gives "v | e",
    // and with " " gives "v e".
    for (const command_entry* c : commands) out += (out.empty() ? "" : std::string(separator)) + std::string(c->name);
    return out;
}

// The word of the legacy form's OUTFILE, counting the command word as 1.
int legacy_file_word(const std::vector<const command_entry*>& legacy) {
    // The last plain argument's position is 1 + most, counting the command word as 1. With most =
    // 2 (TEXT OUTFILE), OUTFILE is word 3. Only the first legacy entry is consulted, and 0 is
    // returned when there is none, in which case no legacy arm is written.
    return legacy.empty() ? 0 : 1 + legacy.front()->forms[0].plain.most;
}

std::string long_form(const option_spec& o) { return std::string("--") + o.long_name; }
// This builds the two-character string from the dash and the letter.
std::string short_form(const option_spec& o) { return {'-', o.short_name}; }

// Command c's options: the long names, then the short ones.
std::string option_words(command_word c, const command_tables& t) {
    // All long spellings come first and the short ones are appended as one final word, giving for
    // example "--output --key-file -o -k".
    std::string longs;
    std::string shorts;
    for (const option_spec& o : t.options) {
        if (!takes_option(c, o)) continue;
        add_word(longs, long_form(o));
        if (o.short_name != 0) add_word(shorts, short_form(o));
    }
    add_word(longs, shorts);
    return longs;
}

// A help text made one line and cut at its first clause, for the shells
// that show a description beside each offer.
std::string brief(std::string_view help) {
    // Line ends become blanks first, so a stop that fell at a line end still counts. For example,
    // "Write to FILE.\nMore" becomes "Write to FILE. More" and is cut to "Write to FILE", dropping
    // the period. A stop that is absent gives npos, which min leaves below the size.
    std::string text;
    for (char c : help) text += c == '\n' ? ' ' : c;
    std::size_t end = text.size();
    for (std::string_view stop : {"; ", ". ", " ("}) end = std::min(end, text.find(stop));
    return text.substr(0, end);
}

// In single quotes for zsh (and sh): a quote ends them, is escaped, and
// opens them again.
std::string zsh_quoted(std::string_view text) {
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// In single quotes for fish, where a backslash escapes a quote or itself.
std::string fish_quoted(std::string_view text) {
    // Here a backslash is doubled as well as a quote escaped: a\b becomes 'a\\b'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Each list is built from the tables, then the markers are filled in script order. The legacy arm
// offers files only at OUTFILE's word; the help arm offers command names only as the first
// argument (cword 2).
std::string bash_completion(const command_tables& t) {
    std::string commands;
    for (const command_entry* c : offered_commands(t)) add_word(commands, c->name);
    plain_completion plain = plain_completions(t);
    std::string plain_arms;
    if (!plain.legacy.empty())
        plain_arms += "    " + names_of(plain.legacy, " | ") +
                      ")\n"
                      "        # The legacy form: pwcode v|e TEXT OUTFILE. Only OUTFILE is a file.\n"
                      "        ((cword == " +
                      std::to_string(legacy_file_word(plain.legacy)) +
                      ")) && _pwcode_files \"$cur\"\n"
                      "        return\n"
                      "        ;;\n";
    for (const command_entry* c : plain.commands)
        plain_arms += "    " + std::string(c->name) +
                      ")\n"
                      "        ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
                      "        return\n"
                      "        ;;\n";
    std::string arms;
    for (const command_entry* c : commands_with_options(t))
        arms += "    " + std::string(c->name) + ") options=\"" + option_words(c->word, t) + "\" ;;\n";
    // The final line end is dropped because the script line holding the marker supplies its own.
    plain_arms.pop_back();
    arms.pop_back();
    // These are the options whose value is a file, in both spellings. The script matches them
    // against the previous word or against the text before '='.
    std::string files;
    for (const option_spec& o : t.options) {
        if (o.value != option_value::file) continue;
        add_word(files, long_form(o));
        if (o.short_name != 0) add_word(files, short_form(o));
    }
    std::string programs;
    // The programs form one bash test; when there are none, "-n ''" is filled in, a test that is
    // always false yet keeps [[ ]] well-formed.
    for (const command_entry* c : plain.programs)
        programs += (programs.empty() ? "" : " || ") + std::string("${words[1]} == ") + std::string(c->name);
    std::string paths;
    // A form without a selector tests the command word. A selected form tests whether " --SELECTOR
    // " occurs among all the words, and the padding blanks stop it from matching inside a longer
    // word.
    for (const auto& [c, form] : plain.paths) {
        paths += paths.empty() ? "" : " || ";
        paths += form->selector.empty() ? "${words[1]} == " + std::string(c->name)
                                        : "\" ${words[*]} \" == *\" --" + std::string(form->selector) + " \"*";
    }
    std::string text = fill(bash_script, "COMMANDS", commands);
    text = fill(text, "GENERAL_OPTIONS", option_words(command_word::none, t));
    text = fill(text, "PROGRAM_TEST", programs.empty() ? "-n ''" : programs);
    text = fill(text, "PLAIN_ARMS", plain_arms);
    text = fill(text, "COMMAND_OPTIONS", arms);
    text = fill(text, "FILE_OPTIONS", files);
    return fill(text, "PATH_TEST", paths.empty() ? "-n ''" : paths);
}

// One option as _arguments takes it: '(-o --output)'{-o+,--output=}'[what
// it does]:file:_files'. An option with a value may be repeated.
std::string zsh_option(const option_spec& o, std::string_view help) {
    // Brackets, colons and backslashes are escaped because they delimit the description in an
    // _arguments spec. A file value completes with _files, any other value shows its placeholder
    // with no completion. The trailing '=' on the long name and '+' on the short one let the value
    // come joined or as the next word.
    std::string entry = "[";
    for (char c : brief(help)) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') entry += '\\';
        entry += c;
    }
    entry += ']';
    if (o.value == option_value::file) {
        entry += ":file:_files";
    } else if (o.takes_value()) {
        entry += ':';
        entry += value_placeholder(o.value);
        entry += ": ";
    }
    std::string long_name = long_form(o);
    if (o.takes_value()) long_name += '=';
    // An option with no short name yields one quoted spec, prefixed with "*" when it takes a value
    // so it may be given more than once.
    if (o.short_name == 0) return zsh_quoted((o.takes_value() ? "*" : "") + long_name + entry);
    std::string short_name = short_form(o);
    if (o.takes_value()) short_name += '+';
    // A flag gets an exclusion group naming both its spellings, so once either is typed neither is
    // offered again. A value option gets "*" instead and stays repeatable.
    std::string group =
        o.takes_value() ? std::string("*") : std::string("(") + short_form(o) + ' ' + long_form(o) + ')';
    return zsh_quoted(group) + '{' + short_name + ',' + long_name + '}' + zsh_quoted(entry);
}

// Commands and general options are written as 'word:description' entries for _describe, with a
// general option's short spelling as an entry of its own.
std::string zsh_completion(const command_tables& t) {
    std::string commands;
    for (const command_entry* c : offered_commands(t))
        commands += "        " + zsh_quoted(std::string(c->name) + ":" + std::string(c->summary[0].text)) + "\n";
    std::string general;
    for (const option_spec& o : t.options) {
        const option_use* use = use_of(command_word::none, o);
        if (use == nullptr) continue;
        general += "        " + zsh_quoted(long_form(o) + ":" + brief(use->help)) + "\n";
        if (o.short_name != 0) general += "        " + zsh_quoted(short_form(o) + ":" + brief(use->help)) + "\n";
    }
    plain_completion plain = plain_completions(t);
    std::string plain_arms;
    // The position is one more than in bash because zsh's CURRENT counts the program name as 1
    // before words are shifted: OUTFILE at word 3 gives CURRENT == 4.
    if (!plain.legacy.empty())
        plain_arms += "    (" + names_of(plain.legacy, " | ") +
                      ")\n"
                      "        # The legacy form: pwcode v|e TEXT OUTFILE. Only OUTFILE is a file.\n"
                      "        ((CURRENT == " +
                      std::to_string(legacy_file_word(plain.legacy) + 1) +
                      ")) && _files\n"
                      "        return\n"
                      "        ;;\n";
    for (const command_entry* c : plain.commands)
        plain_arms += "    (" + std::string(c->name) +
                      ")\n"
                      "        ((CURRENT == 3)) && _describe -t commands 'pwcode command' commands\n"
                      "        return\n"
                      "        ;;\n";
    std::string arms;
    for (const command_entry* c : commands_with_options(t)) {
        arms += "    (" + std::string(c->name) + ")\n        options=(\n";
        for (const option_spec& o : t.options)
            if (const option_use* use = use_of(c->word, o)) arms += "            " + zsh_option(o, use->help) + "\n";
        arms += "        )\n        ;;\n";
    }
    std::string argument_arms;
    for (const auto& [c, form] : plain.paths) {
        argument_arms += "    (" + std::string(c->name) + ") ";
        // $words[(I)pattern] yields the index of the last matching word, or 0 when none matches,
        // so the arithmetic test holds only once the selector option has been typed.
        if (!form->selector.empty()) argument_arms += "((${words[(I)--" + std::string(form->selector) + "]})) && ";
        argument_arms += "arguments=('*:path:_files') ;;\n";
    }
    // -A '-*' stops option completion after the first non-option word. PROGRAM is then completed
    // as a command name, and the words after it as that command's own command line.
    for (const command_entry* c : plain.programs)
        argument_arms += "    (" + std::string(c->name) +
                         ")\n"
                         "        flags+=(-A '-*')\n"
                         "        arguments=('(-)1:program:_command_names -e' '*::argument:_normal')\n"
                         "        ;;\n";
    // Each list loses its last line end because the line holding the marker supplies one.
    commands.pop_back();
    general.pop_back();
    plain_arms.pop_back();
    arms.pop_back();
    argument_arms.pop_back();
    std::string text = fill(zsh_script, "COMMANDS", commands);
    text = fill(text, "GENERAL_OPTIONS", general);
    text = fill(text, "PLAIN_ARMS", plain_arms);
    text = fill(text, "COMMAND_OPTIONS", arms);
    return fill(text, "ARGUMENT_ARMS", argument_arms);
}

// complete -c pwcode -n CONDITION -s o -l output -r -F -d 'what it does'
std::string fish_option(std::string_view condition, const option_spec& o, std::string_view help) {
    // -r -F makes a file value required and completed as a file, while -x makes a value required
    // with no file completion. A flag gets neither.
    std::string line = "complete -c pwcode -n " + fish_quoted(condition);
    if (o.short_name != 0) line += " -s " + std::string(1, o.short_name);
    line += " -l " + std::string(o.long_name);
    if (o.value == option_value::file) line += " -r -F";
    else if (o.takes_value()) line += " -x";
    return line + " -d " + fish_quoted(brief(help)) + "\n";
}

// Each offered command is written once for the command position, and once more for every help-like
// command, where it completes only while exactly two tokens (pwcode and that command) precede the
// cursor.
std::string fish_completion(const command_tables& t) {
    plain_completion plain = plain_completions(t);
    std::string commands;
    for (const command_entry* c : offered_commands(t)) {
        std::string what = fish_quoted(c->summary[0].text);
        commands += "complete -c pwcode -n __fish_use_subcommand -a " + std::string(c->name) + " -d " + what + "\n";
        for (const command_entry* h : plain.commands)
            commands += "complete -c pwcode -n " +
                        fish_quoted("__fish_seen_subcommand_from " + std::string(h->name) +
                                    "; and test (count (commandline -opc)) -eq 2") +
                        " -a " + std::string(c->name) + " -d " + what + "\n";
    }
    std::string general;
    for (const option_spec& o : t.options)
        if (const option_use* use = use_of(command_word::none, o))
            general += fish_option("__fish_use_subcommand", o, use->help);
    // Option lines are conditioned on the command word having been seen, and only commands with
    // options of their own get them.
    std::string options;
    for (const command_entry* c : commands_with_options(t))
        for (const option_spec& o : t.options)
            if (const option_use* use = use_of(c->word, o))
                options += fish_option("__fish_seen_subcommand_from " + std::string(c->name), o, use->help);
    // A selected form adds __fish_contains_opt, so its files are offered only once the selector
    // option has been typed.
    std::string arguments;
    for (const auto& [c, form] : plain.paths) {
        std::string condition = "__fish_seen_subcommand_from " + std::string(c->name);
        if (!form->selector.empty()) condition += "; and __fish_contains_opt " + std::string(form->selector);
        arguments += "complete -c pwcode -n " + fish_quoted(condition) + " -F\n";
    }
    // For a program command, files are offered once a literal -- appears among the tokens before
    // the cursor.
    for (const command_entry* c : plain.programs)
        arguments += "complete -c pwcode -n " +
                     fish_quoted("__fish_seen_subcommand_from " + std::string(c->name) +
                                 "; and contains -- -- (commandline -opc)") +
                     " -F\n";
    // The legacy condition compares the token count before the cursor with the OUTFILE word: with
    // TEXT OUTFILE, three tokens (pwcode, v, TEXT) precede it.
    if (!plain.legacy.empty())
        arguments +=
            "complete -c pwcode -n " +
            fish_quoted("__fish_seen_subcommand_from " + names_of(plain.legacy, " ") +
                        "; and test (count (commandline -opc)) -eq " + std::to_string(legacy_file_word(plain.legacy))) +
            " -F\n";
    std::string text = fill(fish_script, "COMMANDS", commands);
    text = fill(text, "GENERAL_OPTIONS", general);
    text = fill(text, "COMMAND_OPTIONS", options);
    return fill(text, "ARGUMENTS", arguments);
}

}  // namespace

// Any other shell name yields an empty string, which is left to the caller to treat as an error.
std::string completion_script(std::string_view shell, const command_tables& t) {
    if (shell == "bash") return bash_completion(t);
    if (shell == "zsh") return zsh_completion(t);
    if (shell == "fish") return fish_completion(t);
    return {};
}
