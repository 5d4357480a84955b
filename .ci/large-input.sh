#!/usr/bin/env bash
# Several hundred megabytes of passwords, one a line, through
# encode --lines | rekey | decode --lines in one pipeline, compared with the
# input at the end. GNU time measures each stage's peak resident memory,
# which must stay flat however long the input: the run fails when a stage
# needs more than LARGE_INPUT_MAX_RSS_KB (64 MiB by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${LARGE_INPUT_BUILD_DIR:-build/large-input}")
megabytes=${LARGE_INPUT_MB:-300}
max_rss_kb=${LARGE_INPUT_MAX_RSS_KB:-65536}

cmake --preset release -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 --target pwcode >/dev/null
pwcode=$build/pwcode

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'K3y-7ch\n' >"$work/old.key"
printf 'N3w-k3y\n' >"$work/new.key"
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
for stage in encode rekey decode; do
  rss=$(tail -n 1 "$work/$stage.rss")
  echo "large input: $stage peak RSS $rss KiB"
  if ((rss > max_rss_kb)); then
    echo "large input: $stage needed more than $max_rss_kb KiB" >&2
    status=1
  fi
done
exit "$status"
