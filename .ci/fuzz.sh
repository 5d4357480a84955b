#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while
# (FUZZ_SECONDS, 30 by default) from its saved corpus. Any crash, leak,
# sanitizer report or broken property fails the script; the input that
# showed it is left in the work directory, to be added to fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath -m "${FUZZ_BUILD_DIR:-build/fuzz}")
seconds=${FUZZ_SECONDS:-30}
targets=(fuzz_decode fuzz_roundtrip fuzz_cipher fuzz_cli fuzz_digit_runs fuzz_key_file fuzz_capi)

# Warnings are the GCC builds' business (they treat them as errors); here
# clang's own opinions must not stop the fuzzing.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPWCODE_FUZZ=ON -DPWCODE_WERROR=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the saved one is only read.
  mkdir -p "$work/$target"
  echo "== $target for ${seconds}s"
  if ! (cd "$work" && TMPDIR="$work" "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
         -artifact_prefix="$work/$target-" "$work/$target" "$repo/fuzz/corpus/$target" \
         >"$work/$target.log" 2>&1); then
    tail -n 40 "$work/$target.log"
    ls "$work"/"$target"-* 2>/dev/null || true
    trap - EXIT
    echo "fuzz: $target failed; its log and inputs are in $work" >&2
    exit 1
  fi
  grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)" "$work/$target.log"
done
