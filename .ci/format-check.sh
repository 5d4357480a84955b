#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C and C++ file as .clang-format lays it out, and no line of them
# longer than 120 columns (clang-format leaves some, such as a long
# #include or a comment it cannot break, alone).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp')
clang-format --dry-run --Werror --style=file "${files[@]}"
if long=$(grep -n '.\{121,\}' "${files[@]}"); then
    echo "lines longer than 120 columns:" >&2
    echo "$long" >&2
    exit 1
fi
echo "${#files[@]} files laid out as .clang-format says"
