#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over every source file the
# build compiles (the program, the fuzz targets and the tests), using that
# build's compile database. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${TIDY_BUILD_DIR:-build/tidy}")

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Generated sources, if any, must exist before they are checked.
cmake --build "$build" -j "$(nproc)" >/dev/null

files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
[ -n "$files" ] || { echo "tidy: no source files in $build/compile_commands.json" >&2; exit 1; }
echo "tidy: $(echo "$files" | wc -l) files"
# clang-tidy exits non-zero on any finding, since all are errors.
echo "$files" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null
echo "tidy: clean"
