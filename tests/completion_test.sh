#!/usr/bin/env bash
# Drives the bash completion function as bash would and checks its offers.
set -u
source "$1"
failures=0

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

expect "pwcode " 1 "encode decode rekey help"
expect "pwcode de" 1 "decode"
expect "pwcode --" 1 "--help --version"
expect "pwcode help re" 2 "rekey"
expect "pwcode encode --li" 2 "--lines"
expect "pwcode rekey --new" 2 "--new-key-file"
expect "pwcode decode --new" 2 ""
expect "pwcode encode hun" 2 ""
expect "pwcode v hun" 2 ""

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/keyfile"
expect "pwcode encode -k $dir/key" 3 "$dir/keyfile"
expect "pwcode rekey --new-key-file $dir/k" 3 "$dir/keyfile"
expect "pwcode v secret $dir/k" 3 "$dir/keyfile"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "completion: all offers as expected"
