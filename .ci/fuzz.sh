#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for a short while
# from its saved corpus, as many side by side as the machine has cores:
# FUZZ_SECONDS each, by default 4 s for every core, from 15 to 30 (15 on
# two cores, 30 on eight). Any crash, leak,
# sanitizer report or broken property fails the script; the input that
# showed it is left in the work directory, to be added to fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath -m "${FUZZ_BUILD_DIR:-build/fuzz}")
cores=$(nproc)
seconds=$((cores * 4 < 15 ? 15 : cores * 4 > 30 ? 30 : cores * 4))
seconds=${FUZZ_SECONDS:-$seconds}
# clang and its fuzzing runtime (CI may run this beside its other steps,
# before they install them).
bash .ci/install-check-deps
targets=(fuzz_decode fuzz_roundtrip fuzz_cipher fuzz_cli fuzz_digit_runs fuzz_env_file fuzz_key_file fuzz_capi fuzz_policy)

# Warnings are the GCC builds' business (they treat them as errors); here
# clang's own opinions must not stop the fuzzing.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPWCODE_FUZZ=ON -DPWCODE_WERROR=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fuzz_one() {  # a target: its run, then its summary; its log and inputs kept on failure
  local target=$1
  # New inputs go to a scratch corpus; the saved one is only read.
  mkdir -p "$work/$target"
  if ! (cd "$work" && TMPDIR="$work" "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
         -artifact_prefix="$work/$target-" "$work/$target" "$repo/fuzz/corpus/$target" \
         >"$work/$target.log" 2>&1); then
    tail -n 40 "$work/$target.log"
    ls "$work"/"$target"-* 2>/dev/null || true
    echo "fuzz: $target failed" >&2
    return 1
  fi
  echo "== $target for ${seconds}s: $(grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)" \
    "$work/$target.log" | tr '\n' ' ')"
}
export -f fuzz_one
export work build repo seconds
if ! printf '%s\n' "${targets[@]}" | xargs -P "$cores" -I{} bash -c 'fuzz_one "$1"' fuzz {}; then
  trap - EXIT
  echo "fuzz: a target failed; its log and inputs are in $work" >&2
  exit 1
fi
