#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Several hundred megabytes of passwords, one a line, through
# encode --lines | rekey | decode --lines in one pipeline, compared with the
# input at the end; then hostile inputs (a line of 100 or 200 MB, endless
# zero bytes or digits, records at their limits) into every command. GNU
# time measures each run's peak resident memory, which must stay flat
# however long the input: the run fails when one needs more than
# LARGE_INPUT_MAX_RSS_KB (16 MiB by default), or a hostile input takes
# longer than a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${LARGE_INPUT_BUILD_DIR:-build/large-input}")
megabytes=${LARGE_INPUT_MB:-300}
max_rss_kb=${LARGE_INPUT_MAX_RSS_KB:-16384}

# A build that is there already (CI's release build) is used as it is.
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target pwcode >/dev/null
pwcode=$build/pwcode

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Key files readable by their owner only, as pwcode requires.
(umask 077 && printf 'K3y-7ch\n' >"$work/old.key" && printf 'N3w-k3y\n' >"$work/new.key")
# Random 16-character passwords (base64 of random bytes), about $megabytes MB.
head -c $((megabytes * 1024 * 1024 * 3 / 4 * 16 / 17)) /dev/urandom | base64 -w 16 >"$work/passwords"
echo "large input: $(wc -l <"$work/passwords") passwords, $(du -m "$work/passwords" | cut -f1) MB"

measure() {  # name, then the command; its peak RSS in KiB goes to $work/name.rss
  local name=$1
  shift
  /usr/bin/time -f %M -o "$work/$name.rss" "$@"
}
measure encode "$pwcode" encode --lines -k "$work/old.key" <"$work/passwords" |
  measure rekey "$pwcode" rekey -k "$work/old.key" --new-key-file "$work/new.key" |
  measure decode "$pwcode" decode --lines -k "$work/new.key" |
  cmp - "$work/passwords"

status=0
check_rss() {  # name: its peak RSS must stay under the bound
  local rss
  rss=$(tail -n 1 "$work/$1.rss")
  echo "large input: $1 peak RSS $rss KiB"
  if ((rss > max_rss_kb)); then
    echo "large input: $1 needed more than $max_rss_kb KiB" >&2
    status=1
  fi
}
for stage in encode rekey decode; do
  check_rss "$stage"
done
rm -f "$work/passwords"

# Hostile inputs: each must end with the expected status, within a minute,
# under the same memory bound. hostile NAME STATUS INPUT-FILE ARGS...
hostile() {
  local name=$1 expected=$2 input=$3 got=0
  shift 3
  timeout 60 /usr/bin/time -f %M -o "$work/$name.rss" "$pwcode" "$@" <"$input" >/dev/null 2>"$work/$name.err" ||
    got=$?
  if ((got != expected)); then
    echo "large input: $name ended with status $got, not $expected: $(head -c 300 "$work/$name.err")" >&2
    status=1
    return
  fi
  check_rss "$name"
}
key=(-k "$work/old.key")
one_line() {  # bytes, byte: one line of that many bytes, then a line end
  head -c "$1" /dev/zero | tr '\0' "$2"
  echo
}
one_line 100000000 a >"$work/line-100mb"
hostile "encode --lines of a 100 MB line" 1 "$work/line-100mb" encode --lines "${key[@]}"
hostile "encode of a 100 MB value" 1 "$work/line-100mb" encode "${key[@]}"
one_line 100000000 7 >"$work/digits-100mb"
hostile "decode of 100 MB of digits" 1 "$work/digits-100mb" decode "${key[@]}"
hostile "decode --lines of a 100 MB line of digits" 1 "$work/digits-100mb" decode --lines "${key[@]}"
hostile "rekey of a 100 MB line of digits" 1 "$work/digits-100mb" rekey "${key[@]}" --new-key-file "$work/new.key"
rm -f "$work/line-100mb" "$work/digits-100mb"
head -c 100000000 /dev/zero >"$work/zeros-100mb"
hostile "decode of 100 MB of zero bytes" 1 "$work/zeros-100mb" decode "${key[@]}"
hostile "decode --lines of 100 MB of zero bytes" 1 "$work/zeros-100mb" decode --lines "${key[@]}"
rm -f "$work/zeros-100mb"
# Through a pipe, as the input comes: the end of a line is searched once.
hostile "encode --lines of a 200 MB line through a pipe" 1 <(one_line 200000000 b) encode --lines "${key[@]}"
hostile "decode --lines of a 200 MB line through a pipe" 1 <(one_line 200000000 5) decode --lines "${key[@]}"
hostile "decode of endless zero bytes" 1 /dev/zero decode "${key[@]}"
hostile "decode --lines of endless zero bytes" 1 /dev/zero decode --lines "${key[@]}"

# Records at their limits, each followed by a short one: the most any
# command holds at once (rekey: the input, the passwords and the output).
one_line 1048576 c >"$work/longest"
echo short >>"$work/longest"
hostile "encode --lines of the longest password" 0 "$work/longest" encode --lines "${key[@]}"
hostile "encode of the longest password" 0 <(head -n 1 "$work/longest") encode "${key[@]}"
"$pwcode" encode --lines "${key[@]}" <"$work/longest" >"$work/longest-digits"
hostile "rekey of the longest digit text" 0 "$work/longest-digits" rekey "${key[@]}" --new-key-file "$work/new.key"
tr '\n' '\0' <"$work/longest-digits" >"$work/longest-digits-z"
hostile "rekey -z of the longest digit text" 0 "$work/longest-digits-z" rekey -z "${key[@]}" --new-key-file "$work/new.key"
hostile "decode --lines of the longest digit text" 0 "$work/longest-digits" decode --lines "${key[@]}"
hostile "decode of the longest digit text" 0 <(head -n 1 "$work/longest-digits") decode "${key[@]}"
exit "$status"
