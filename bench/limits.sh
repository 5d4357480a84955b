#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pwcode's filters against the most this machine's I/O allows: each run of
# `encode --lines`, `decode --lines` and `rekey` against the do-nothing
# filter (bench/null_filter.c: pipes enlarged to 1 MiB, 1 MiB reads, the
# same output bytes), with the input from a file and from a pipe (cat) and
# the output to /dev/null and to a pipe (cat >/dev/null). The two run
# alternately; each configuration prints both medians of the pipeline's
# wall time and their ratio. pwcode's outputs are checked first.
#
#   bench/limits.sh [PWCODE_BINARY] [LINES] [REPEATS]
#
# PWCODE_BINARY defaults to build/release/pwcode; LINES to one million
# random 16-character passwords; REPEATS (alternating runs) to 7.
# BENCH_PIN="taskset -c 2-5" (for instance) runs every pipeline under it.
set -euo pipefail
cd "$(dirname "$0")/.."
pwcode=$(realpath "${1:-build/release/pwcode}")
lines=${2:-1000000}
repeats=${3:-7}
cc=${CC:-cc}
pin=${BENCH_PIN:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cc" -O2 -o "$work/null_filter" bench/null_filter.c

export PWCODE_KEY='Ab3$xY!'
(umask 077 && printf 'Zq9#mN+\n' >"$work/new.key")

set +o pipefail
LC_ALL=C tr -dc 'A-Za-z0-9!#$%&()*+,./:;<=>?@^_{|}~-' </dev/urandom | fold -w 16 | head -n "$lines" >"$work/passwords"
set -o pipefail
"$pwcode" encode --lines <"$work/passwords" >"$work/digits"
"$pwcode" decode --lines <"$work/digits" | cmp -s - "$work/passwords" || { echo "limits: decode does not give the passwords back" >&2; exit 1; }
"$pwcode" rekey --new-key-file "$work/new.key" <"$work/digits" >"$work/rekeyed"
PWCODE_KEY='Zq9#mN+' "$pwcode" decode --lines <"$work/rekeyed" | cmp -s - "$work/passwords" || { echo "limits: rekey does not keep the passwords" >&2; exit 1; }

size() { stat -c %s "$1"; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# timed COMMAND: wall seconds of one pipeline, run by bash -c.
timed() {
    local start=$EPOCHREALTIME
    $pin bash -c "$1"
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f\n", b - a}'
}

# pipeline IN FILTER CONFIG: the shell text of one configuration.
pipeline() {
    local in=$1 filter=$2
    case $3 in
    file-null) echo "$filter <'$in' >/dev/null" ;;
    pipe-null) echo "cat '$in' | $filter >/dev/null" ;;
    file-pipe) echo "$filter <'$in' | cat >/dev/null" ;;
    pipe-pipe) echo "cat '$in' | $filter | cat >/dev/null" ;;
    esac
}

worst=0
# measure NAME IN OUT "PWCODE ARGS"
measure() {
    local name=$1 in=$2 out=$3 args=$4 config
    for config in file-null pipe-null file-pipe pipe-pipe; do
        local ours theirs
        ours=$(pipeline "$in" "'$pwcode' $args" "$config")
        theirs=$(pipeline "$in" "'$work/null_filter' $(size "$in") $(size "$out")" "$config")
        : >"$work/t.ours"
        : >"$work/t.theirs"
        for ((i = 0; i < repeats; ++i)); do
            if ((i % 2 == 0)); then
                timed "$ours" >>"$work/t.ours"
                timed "$theirs" >>"$work/t.theirs"
            else
                timed "$theirs" >>"$work/t.theirs"
                timed "$ours" >>"$work/t.ours"
            fi
        done
        local t_ours t_theirs ratio
        t_ours=$(median <"$work/t.ours")
        t_theirs=$(median <"$work/t.theirs")
        ratio=$(awk -v a="$t_ours" -v b="$t_theirs" 'BEGIN {printf "%.2f", a / b}')
        worst=$(awk -v a="$ratio" -v b="$worst" 'BEGIN {print (a > b ? a : b)}')
        printf '%-7s %-10s %10.4f s %10.4f s %7s\n' "$name" "$config" "$t_ours" "$t_theirs" "$ratio"
    done
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo "input:   $lines random 16-character passwords ($(size "$work/passwords") bytes; digit texts $(size "$work/digits") bytes)"
echo "runs:    median of $repeats alternating runs${pin:+, each under: $pin}"
echo "target:  pwcode / do-nothing filter <= 1.3 in every configuration"
echo
printf '%-7s %-10s %12s %12s %7s\n' "" "in-out" "pwcode" "do-nothing" "ratio"
measure encode "$work/passwords" "$work/digits" "encode --lines"
measure decode "$work/digits" "$work/passwords" "decode --lines"
measure rekey "$work/digits" "$work/rekeyed" "rekey --new-key-file '$work/new.key'"
echo
echo "worst ratio: $worst"
