#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bulk conversion: `pwcode encode --lines`, `decode --lines` and `rekey`
# against a straightforward C program on libgcrypt's IDEA
# (bench/baseline_gcrypt.c), on the same generated input. Checks that both
# give identical output, then prints the median wall time of each, the
# ratio and the peak resident memory; memory is also shown for a tenth of
# the input, to show that it does not grow with it.
#
#   bench/bulk.sh [PWCODE_BINARY] [LINES] [REPEATS]
#
# PWCODE_BINARY defaults to build/release/pwcode; LINES to one million
# random 16-character passwords; REPEATS (alternating runs) to 5.
set -euo pipefail
cd "$(dirname "$0")/.."
pwcode=$(realpath "${1:-build/release/pwcode}")
lines=${2:-1000000}
repeats=${3:-5}
cc=${CC:-cc}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cc" -O2 -o "$work/baseline" bench/baseline_gcrypt.c $(pkg-config --cflags --libs libgcrypt)

export PWCODE_KEY='Ab3$xY!'
printf 'Zq9#mN+\n' >"$work/new.key"
chmod 600 "$work/new.key"

# Random passwords from 90 printable characters, 16 to a line.
gen() {
    set +o pipefail
    LC_ALL=C tr -dc 'A-Za-z0-9!#$%&()*+,./:;<=>?@^_{|}~-' </dev/urandom | fold -w 16 | head -n "$1"
    set -o pipefail
}
gen "$lines" >"$work/passwords"
gen $((lines / 10)) >"$work/passwords.small"

# run OUT IN COMMAND...: wall seconds of one run, peak RSS in KiB beside.
run() {
    local out=$1 in=$2
    shift 2
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/rss" "$@" <"$in" >"$out"
    local end=$EPOCHREALTIME
    echo "$start $end $(cat "$work/rss")" | awk '{printf "%.6f %d\n", $2 - $1, $3}'
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
peak() { sort -g | tail -1; }

# measure NAME IN "PWCODE ARGS" "BASELINE ARGS": alternating runs.
measure() {
    local name=$1 in=$2 ours=$3 theirs=$4
    : >"$work/t.ours"
    : >"$work/t.theirs"
    for ((i = 0; i < repeats; ++i)); do
        # shellcheck disable=SC2086
        run "$work/$name.ours" "$in" "$pwcode" $ours >>"$work/t.ours"
        # shellcheck disable=SC2086
        run "$work/$name.theirs" "$in" "$work/baseline" $theirs >>"$work/t.theirs"
    done
    if ! cmp -s "$work/$name.ours" "$work/$name.theirs"; then
        echo "$name: the outputs differ" >&2
        exit 1
    fi
    local small_ours small_theirs
    small_ours=$(run /dev/null "$in.small" "$pwcode" $ours | cut -d' ' -f2)
    small_theirs=$(run /dev/null "$in.small" "$work/baseline" $theirs | cut -d' ' -f2)
    local t_ours t_theirs
    t_ours=$(cut -d' ' -f1 "$work/t.ours" | median)
    t_theirs=$(cut -d' ' -f1 "$work/t.theirs" | median)
    printf '%-7s %10.3f s %10.3f s %8.1fx   %6d / %6d KiB   %6d / %6d KiB\n' "$name" "$t_ours" "$t_theirs" \
        "$(echo "$t_theirs $t_ours" | awk '{print $1 / $2}')" \
        "$(cut -d' ' -f2 "$work/t.ours" | peak)" "$small_ours" \
        "$(cut -d' ' -f2 "$work/t.theirs" | peak)" "$small_theirs"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo "input:   $lines random 16-character passwords; median of $repeats alternating runs"
echo "target:  pwcode at least 8x as fast as the baseline"
echo
printf '%-7s %12s %12s %9s   %-19s   %-19s\n' "" "pwcode" "baseline" "speed-up" "pwcode peak RSS" "baseline peak RSS"
printf '%-7s %12s %12s %9s   %-19s   %-19s\n' "" "" "" "" "(all / tenth)" "(all / tenth)"
measure encode "$work/passwords" "encode --lines" "encode"
cp "$work/encode.ours" "$work/digits"
head -n $((lines / 10)) "$work/digits" >"$work/digits.small"
measure decode "$work/digits" "decode --lines" "decode"
cmp -s "$work/decode.ours" "$work/passwords" || { echo "decode: not the passwords back" >&2; exit 1; }
measure rekey "$work/digits" "rekey --new-key-file $work/new.key" "rekey $work/new.key"
