#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy with the checks in .clang-tidy over every source file the
# build compiles for the program, the library and the fuzz targets, using
# that build's compile database (TIDY_BUILD_DIR, a build of its own by
# default; CI gives it the release build). Any finding fails the run.
# The tests' sources are left out: each pulls in GoogleTest, which makes a
# file cost three times as much, and a finding there is no fault of the
# program. `TIDY_TESTS=1` takes them in too, from tidy's own build (clang
# cannot read the precompiled headers of a GCC build such as CI's).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${TIDY_BUILD_DIR:-build/tidy}")

# A build with a compile database is used as it is; one of tidy's own has
# no precompiled headers, which clang cannot read from GCC.
[ -f "$build/compile_commands.json" ] ||
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
# Generated sources, if any, must exist before they are checked.
cmake --build "$build" -j "$(nproc)" >/dev/null

files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
# Not what the build generates itself (its precompiled headers).
files=$(grep -v "^$build/" <<<"$files" || true)
if [ "${TIDY_TESTS:-0}" != 1 ]; then files=$(grep -v "^$PWD/tests/" <<<"$files" || true); fi
[ -n "$files" ] || { echo "tidy: no source files in $build/compile_commands.json" >&2; exit 1; }
echo "tidy: $(echo "$files" | wc -l) files"
# clang-tidy exits non-zero on any finding, since all are errors.
echo "$files" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null
echo "tidy: clean"
