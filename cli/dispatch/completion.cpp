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
    if [[ ${words[1]} == exec ]]; then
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
    v | e)
        # The legacy form: pwcode v|e TEXT OUTFILE. Only OUTFILE is a file.
        ((cword == 3)) && _pwcode_files "$cur"
        return
        ;;
    help)
        ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
        ;;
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
    if [[ ${words[1]} == scan || " ${words[*]} " == *" --in-place "* ]]; then
        _pwcode_files "$cur"
    fi
}
complete -F _pwcode pwcode
)script";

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
    (v | e)
        # The legacy form: pwcode v|e TEXT OUTFILE. Only OUTFILE is a file.
        ((CURRENT == 4)) && _files
        return
        ;;
    (help)
        ((CURRENT == 3)) && _describe -t commands 'pwcode command' commands
        return
        ;;
@COMMAND_OPTIONS@
    (*) return 1 ;;
    esac
    # The PATHs of scan and rekey --in-place are files; exec runs PROGRAM
    # with its arguments. Other values (a password, a digit text) are
    # never completed.
    case $words[2] in
    (scan) arguments=('*:path:_files') ;;
    (rekey) ((${words[(I)--in-place]})) && arguments=('*:path:_files') ;;
    (exec)
        flags+=(-A '-*')
        arguments=('(-)1:program:_command_names -e' '*::argument:_normal')
        ;;
    esac
    shift words
    ((CURRENT--))
    _arguments $flags $options $arguments
}

_pwcode "$@"
)script";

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
complete -c pwcode -n '__fish_seen_subcommand_from scan' -F
complete -c pwcode -n '__fish_seen_subcommand_from rekey; and __fish_contains_opt in-place' -F
complete -c pwcode -n '__fish_seen_subcommand_from exec; and contains -- -- (commandline -opc)' -F
complete -c pwcode -n '__fish_seen_subcommand_from v e; and test (count (commandline -opc)) -eq 3' -F
)script";

// Appends word to a list of words separated by blanks.
void add_word(std::string& list, std::string_view word) {
    if (!list.empty()) list += ' ';
    list += word;
}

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
std::vector<const command_entry*> offered_commands() {
    std::vector<const command_entry*> out;
    for (const command_entry& c : command_table())
        if (c.listed()) out.push_back(&c);
    return out;
}

// The commands with options of their own, for a branch of each; help has
// a branch of its own in every script, which offers the commands.
std::vector<const command_entry*> commands_with_options() {
    std::vector<const command_entry*> out;
    for (const command_entry* c : offered_commands()) {
        if (c->word == command_word::help) continue;
        for (const option_spec& o : option_table())
            if (takes_option(c->word, o)) {
                out.push_back(c);
                break;
            }
    }
    return out;
}

std::string long_form(const option_spec& o) { return std::string("--") + o.long_name; }
std::string short_form(const option_spec& o) { return {'-', o.short_name}; }

// Command c's options: the long names, then the short ones.
std::string option_words(command_word c) {
    std::string longs;
    std::string shorts;
    for (const option_spec& o : option_table()) {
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
    std::string text;
    for (char c : help) text += c == '\n' ? ' ' : c;
    std::size_t end = text.size();
    for (std::string_view stop : {"; ", ". ", " ("}) end = std::min(end, text.find(stop));
    return text.substr(0, end);
}

// In single quotes for zsh (and sh): a quote ends them, is escaped, and
// opens them again.
std::string zsh_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// In single quotes for fish, where a backslash escapes a quote or itself.
std::string fish_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string bash_completion() {
    std::string commands;
    for (const command_entry* c : offered_commands()) add_word(commands, c->name);
    std::string arms;
    for (const command_entry* c : commands_with_options())
        arms += "    " + std::string(c->name) + ") options=\"" + option_words(c->word) + "\" ;;\n";
    arms.pop_back();
    std::string files;
    for (const option_spec& o : option_table()) {
        if (o.value != option_value::file) continue;
        add_word(files, long_form(o));
        if (o.short_name != 0) add_word(files, short_form(o));
    }
    std::string text = fill(bash_script, "COMMANDS", commands);
    text = fill(text, "GENERAL_OPTIONS", option_words(command_word::none));
    text = fill(text, "COMMAND_OPTIONS", arms);
    return fill(text, "FILE_OPTIONS", files);
}

// One option as _arguments takes it: '(-o --output)'{-o+,--output=}'[what
// it does]:file:_files'. An option with a value may be repeated.
std::string zsh_option(const option_spec& o, std::string_view help) {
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
    if (o.short_name == 0) return zsh_quoted((o.takes_value() ? "*" : "") + long_name + entry);
    std::string short_name = short_form(o);
    if (o.takes_value()) short_name += '+';
    std::string group =
        o.takes_value() ? std::string("*") : std::string("(") + short_form(o) + ' ' + long_form(o) + ')';
    return zsh_quoted(group) + '{' + short_name + ',' + long_name + '}' + zsh_quoted(entry);
}

std::string zsh_completion() {
    std::string commands;
    for (const command_entry* c : offered_commands())
        commands += "        " + zsh_quoted(std::string(c->name) + ":" + std::string(c->summary[0].text)) + "\n";
    std::string general;
    for (const option_spec& o : option_table()) {
        const option_use* use = use_of(command_word::none, o);
        if (use == nullptr) continue;
        general += "        " + zsh_quoted(long_form(o) + ":" + brief(use->help)) + "\n";
        if (o.short_name != 0) general += "        " + zsh_quoted(short_form(o) + ":" + brief(use->help)) + "\n";
    }
    std::string arms;
    for (const command_entry* c : commands_with_options()) {
        arms += "    (" + std::string(c->name) + ")\n        options=(\n";
        for (const option_spec& o : option_table())
            if (const option_use* use = use_of(c->word, o)) arms += "            " + zsh_option(o, use->help) + "\n";
        arms += "        )\n        ;;\n";
    }
    commands.pop_back();
    general.pop_back();
    arms.pop_back();
    std::string text = fill(zsh_script, "COMMANDS", commands);
    text = fill(text, "GENERAL_OPTIONS", general);
    return fill(text, "COMMAND_OPTIONS", arms);
}

// complete -c pwcode -n CONDITION -s o -l output -r -F -d 'what it does'
std::string fish_option(std::string_view condition, const option_spec& o, std::string_view help) {
    std::string line = "complete -c pwcode -n " + fish_quoted(condition);
    if (o.short_name != 0) line += " -s " + std::string(1, o.short_name);
    line += " -l " + std::string(o.long_name);
    if (o.value == option_value::file) line += " -r -F";
    else if (o.takes_value()) line += " -x";
    return line + " -d " + fish_quoted(brief(help)) + "\n";
}

std::string fish_completion() {
    std::string commands;
    for (const command_entry* c : offered_commands()) {
        std::string what = fish_quoted(c->summary[0].text);
        commands += "complete -c pwcode -n __fish_use_subcommand -a " + std::string(c->name) + " -d " + what + "\n";
        commands += "complete -c pwcode -n " +
                    fish_quoted("__fish_seen_subcommand_from help; and test (count (commandline -opc)) -eq 2") +
                    " -a " + std::string(c->name) + " -d " + what + "\n";
    }
    std::string general;
    for (const option_spec& o : option_table())
        if (const option_use* use = use_of(command_word::none, o))
            general += fish_option("__fish_use_subcommand", o, use->help);
    std::string options;
    for (const command_entry* c : commands_with_options())
        for (const option_spec& o : option_table())
            if (const option_use* use = use_of(c->word, o))
                options += fish_option("__fish_seen_subcommand_from " + std::string(c->name), o, use->help);
    std::string text = fill(fish_script, "COMMANDS", commands);
    text = fill(text, "GENERAL_OPTIONS", general);
    return fill(text, "COMMAND_OPTIONS", options);
}

}  // namespace

std::string completion_script(std::string_view shell) {
    if (shell == "bash") return bash_completion();
    if (shell == "zsh") return zsh_completion();
    if (shell == "fish") return fish_completion();
    return {};
}
