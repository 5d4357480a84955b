#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion function as bash would and checks its offers.
set -u
source "$1"
failures=0

# The options the function asks of bash, recorded instead of applied:
# outside a completion bash would refuse them.
compopt_args=""
compopt() { compopt_args+=" $*"; }

# expect "WORDS..." CWORD "EXPECTED OFFERS"
expect() {
    local line=$1 cword=$2 want=$3
    read -r -a COMP_WORDS <<<"$line"
    ((${#COMP_WORDS[@]} <= cword)) && COMP_WORDS+=("")
    COMP_CWORD=$cword
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _pwcode
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' [$cword]: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

# expect_words "EXPECTED OFFERS, sorted, joined by |" "COMPOPT ARGS" WORD...
# The words as bash splits them (COMP_WORDBREAKS decides whether '=' is a
# word of its own); the last one is under the cursor.
expect_words() {
    local want=$1 want_compopt=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    compopt_args=""
    _pwcode
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$want" || $compopt_args != "$want_compopt" ]]; then
        echo "FAIL: '$*': got '$got' (compopt '$compopt_args'), want '$want' (compopt '$want_compopt')"
        failures=$((failures + 1))
    fi
}

expect "pwcode " 1 "encode decode rekey scan keygen seal exec serve help"
expect "pwcode de" 1 "decode"
expect "pwcode ke" 1 "keygen"
expect "pwcode --" 1 "--help --version"
expect "pwcode help re" 2 "rekey"
expect "pwcode help k" 2 "keygen"
expect "pwcode encode --li" 2 "--lines"
expect "pwcode rekey --new" 2 "--new-key-file"
expect "pwcode encode --al" 2 "--allow-empty"
expect "pwcode decode --al" 2 "--allow-empty"
expect "pwcode decode --new" 2 ""
expect "pwcode keygen -" 2 "--output --sealed --with-key --help -o -h"
expect "pwcode seal -" 2 "--output --with-key --help -o -h"
expect "pwcode encode hun" 2 ""
expect "pwcode v hun" 2 ""
expect "pwcode scan --s" 2 "--strict"
expect "pwcode scan -" 2 "--key-file --old-key-file --recursive --strict --baseline --write-baseline --json --help -k -r -h"
expect "pwcode scan --wr" 2 "--write-baseline"
expect "pwcode rekey --in-place --base" 3 "--baseline"
expect "pwcode rekey --in-place --wr" 3 ""
expect "pwcode encode --base" 2 ""
expect "pwcode rekey --in" 2 "--in-place"
expect "pwcode encode --st" 2 ""
expect "pwcode exec --de" 2 "--decode-env"
expect "pwcode exec --st" 2 "--strict"
expect "pwcode exec --env X=f -- _pwcode_deq" 5 "_pwcode_dequote"
expect "pwcode exec --env" 2 "--env --env-file"
expect "pwcode exec --env-" 2 "--env-file"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/keyfile" "$dir/my file"
mkdir "$dir/sub"
expect "pwcode encode -k $dir/key" 3 "$dir/keyfile"
expect "pwcode rekey --new-key-file $dir/k" 3 "$dir/keyfile"
expect "pwcode v secret $dir/k" 3 "$dir/keyfile"
expect "pwcode keygen -k $dir/k" 3 ""
expect "pwcode scan --old-key-file $dir/k" 3 "$dir/keyfile"
expect "pwcode scan -r $dir/k" 3 "$dir/keyfile"
expect "pwcode scan --baseline $dir/k" 3 "$dir/keyfile"
expect "pwcode scan --write-baseline $dir/k" 3 "$dir/keyfile"
expect "pwcode rekey --in-place --baseline $dir/k" 4 "$dir/keyfile"
expect "pwcode rekey --in-place $dir/k" 3 "$dir/keyfile"
expect "pwcode rekey -z $dir/k" 3 ""

# Names with blanks are one offer each; bash quotes them and gives a
# directory its slash when told they are file names.
COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'
expect_words "$dir/my file" " -o filenames" pwcode encode -k "$dir/my"
expect_words "$dir/my file" " -o filenames" pwcode encode -k "$dir/my\\ f"
expect_words "$dir/my file" " -o filenames" pwcode encode -k "'$dir/my f"
expect_words "$dir/sub" " -o filenames" pwcode encode -o "$dir/su"
expect_words "$dir/keyfile|$dir/my file|$dir/sub" " -o filenames" pwcode v secret "$dir/"
expect_words "$dir/keyfile|$dir/my file|$dir/sub" " -o filenames" pwcode keygen -o "$dir/"

# --opt=FILE: bash splits the word at '=' and replaces only what follows it.
expect_words "$dir/my file" " -o filenames" pwcode encode --key-file = "$dir/my"
expect_words "$dir/sub" " -o filenames" pwcode keygen --output = "$dir/s"
expect_words "$dir/keyfile" " -o filenames" pwcode rekey -z --new-key-file = "$dir/k"
expect_words "" "" pwcode decode --new-key-file = "$dir/k"
expect_words "" "" pwcode keygen --key-file = "$dir/k"
cd "$dir"
expect_words "keyfile|my file|sub" " -o filenames" pwcode encode --output =
cd - >/dev/null

# When '=' does not break words, the offers carry the option, quoted here.
COMP_WORDBREAKS=$' \t\n"\'@><;|&(:'
expect_words "--key-file=${dir}/my\\ file" "" pwcode encode "--key-file=$dir/my"
expect_words "--output=$dir/sub/" " -o nospace" pwcode encode "--output=$dir/su"
expect_words "" "" pwcode encode "--new-key-file=$dir/k"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "completion: all offers as expected"
