#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of one run: `pwcode v PASSWORD OUTFILE` against an empty,
# statically linked C program, run in turn many times by a small fork/exec
# driver. Prints the median wall times, their ratios and the peak resident
# memory of each.
#
#   bench/startup.sh [PWCODE_BINARY] [RUNS] [OTHER_PWCODE_BINARY]...
#
# PWCODE_BINARY defaults to build/release/pwcode (the release preset links
# it statically). Other builds (an older release, say) run in the same
# turns, side by side. The output file is written once to the disk (TMPDIR) and,
# where there is one, once to /dev/shm: on the disk the output writer's
# flushes to stable storage are part of the time.
set -euo pipefail
cd "$(dirname "$0")/.."
pwcode=$(realpath "${1:-build/release/pwcode}")
runs=${2:-500}
others=("${@:3}")
cc=${CC:-cc}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
"$cc" -O2 -static -o "$work/empty" "$work/empty.c"
"$cc" -O2 -static -o "$work/driver" bench/startup_driver.c

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
for p in "$pwcode" "${others[@]}"; do
    echo "pwcode:  $p: $(file -b "$p" | grep -o -E 'static(-pie)? linked|dynamically linked'), $(stat -c %s "$p") bytes"
done
echo "targets: median ratio <= 1.10 (tmpfs), peak RSS at most 512 KiB above the empty program"
export PWCODE_KEY='Ab3$xY!'
places=("${TMPDIR:-/tmp}")
[ -d /dev/shm ] && places+=(/dev/shm)
for place in "${places[@]}"; do
    out=$(mktemp -d -p "$place" pwcode-startup.XXXXXX)
    echo
    echo "== OUTFILE on $(df --output=fstype "$place" | tail -1) ($place)"
    commands=("$work/empty" -- "$pwcode" v 'Tr0ub4dor&3xyzzy' "$out/0")
    for i in "${!others[@]}"; do
        commands+=(-- "$(realpath "${others[i]}")" v 'Tr0ub4dor&3xyzzy' "$out/$((i + 1))")
    done
    "$work/driver" "$runs" "${commands[@]}"
    rm -rf "$out"
done
