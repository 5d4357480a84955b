#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The zsh and fish completions, as the shells themselves complete with
# them: they offer the commands and the options that the program's own
# help lists, file names where a file goes and nothing for a value.
# Usage: completion_shells_test.sh PROGRAM ZSH_COMPLETION FISH_COMPLETION SHELL
# (SHELL zsh or fish; the test is skipped, status 77, where it is not
# installed).
set -u
program=$1 zsh_script=$2 fish_script=$3 shell=$4
command -v "$shell" >/dev/null || { echo "$shell is not installed (.ci/install-integration-deps installs it)"; exit 77; }
failures=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/keyfile"
# Whatever the shells keep (fish its variables, history), kept in here.
export HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache
mkdir "$dir/zsh"
cp "$zsh_script" "$dir/zsh/_pwcode"

# What the program says it takes: the commands of its help, and the long
# options of each command's help.
commands=$("$program" --help | sed -n '/^Commands:/,/^$/p' | grep -oE '^  [a-z]+' | tr -d ' ' | sort -u |
    paste -sd' ')
long_options() { "$program" help "$1" | grep -oE '^  (-[a-z], |    )--[a-z-]+' | grep -oE -- '--[a-z-]+' |
    sort -u | paste -sd' '; }

# The offers of fish for LINE (the cursor at its end), sorted, on one line.
fish_offers() {
    fish --no-config -c "source $(printf '%q' "$fish_script"); complete -C $(printf '%q' "$1")" | cut -f1 |
        LC_ALL=C sort -u | paste -sd' '
}

# The offers of zsh: an interactive zsh on a pseudo-terminal, its
# completion system started with the script on fpath, LINE typed and then
# a tab; each offer that matches what is typed is written to a file, and
# the shell ends after that one completion. (The first run makes the
# completion system's dump, which the others read.)
cat >"$dir/offers.zsh" <<'ZSH'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -d ${(q)1}/dump; offers=${(q)2}"
zpty -w z 'compadd() { if [[ ${(j: :)@} == *-[OAD]\ * ]]; then builtin compadd "$@"; return; fi
  local -a o; builtin compadd -O o "$@"; print -rl -- $o >>$offers; builtin compadd "$@"; }'
zpty -w z 'comppostfuncs=(exit); bindkey "^I" complete-word'
zpty -n -w z "$3"$'\t'
while zpty -r z line; do :; done
ZSH
zsh_offers() {
    : >"$dir/offers"
    timeout 60 zsh -f "$dir/offers.zsh" "$dir/zsh" "$dir/offers" "$1" >/dev/null 2>&1
    grep -v '^$' "$dir/offers" | LC_ALL=C sort -u | paste -sd' '
}

expect() {
    local shell=$1 line=$2 want=$3 got
    got=$("${shell}_offers" "$line")
    if [[ $got != "$want" ]]; then
        echo "FAIL: $shell, '$line': got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

[[ $commands == *encode* && $commands == *help* ]] || { echo "FAIL: no commands in the help: '$commands'"; exit 1; }
{
    expect $shell "pwcode " "$commands"
    expect $shell "pwcode help " "$commands"
    expect $shell "pwcode --" "--help --version"
    for command in $commands; do
        [[ $command == help ]] && continue
        expect $shell "pwcode $command --" "$(long_options "$command")"
    done
    expect $shell "pwcode de" "decode"
    # fish offers the whole name, zsh the name within its directory.
    keyfile=$dir/keyfile
    [[ $shell == zsh ]] && keyfile=keyfile
    expect $shell "pwcode encode -k $dir/k" "$keyfile"
    expect $shell "pwcode rekey --new-key-file $dir/k" "$keyfile"
    expect $shell "pwcode scan $dir/k" "$keyfile"
    expect $shell "pwcode rekey --in-place $dir/k" "$keyfile"
    expect $shell "pwcode v secret $dir/k" "$keyfile"
    # A password or a digit text is never completed, nor the value of an
    # option that takes no file.
    expect $shell "pwcode encode $dir/k" ""
    expect $shell "pwcode v $dir/k" ""
    expect $shell "pwcode exec --decode-env $dir/k" ""
}

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "$shell completion: all offers as expected"
