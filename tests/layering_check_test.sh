#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering check sees every include the compiler makes, however it is
# written: on a scratch copy of the tree (its own configured build), the
# copy as it is passes, and each trick below, made on its own and undone
# after, fails the check with a message naming it.
# The copy's compile database is a build's own with its paths moved to the
# copy (no configure of its own): the check's own build in the tree where
# it ran (CI's first step), with what it kept of each unit (each entry
# holds the content of every file the unit opened, so only what a trick
# changes is preprocessed again), or else the build given.
# Usage: layering_check_test.sh SOURCE-DIRECTORY [BUILD-DIRECTORY]
set -euo pipefail
src=$(realpath "$1")
build=${2:+$(realpath "$2")}
[[ -f $src/build/layering/compile_commands.json ]] && build=$src/build/layering
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "layering check: FAIL: $*" >&2; exit 1; }

tree=$work/tree
mkdir "$tree"
git -C "$src" ls-files -z --cached --others --exclude-standard |
  (cd "$src" && xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$tree"
git -C "$tree" init -q
mkdir "$work/build"
if [[ -n $build && -f $build/compile_commands.json ]]; then
  /usr/bin/python3 - "$build" "$src" "$work/build" "$tree" <<'MOVE'
import json, os, sys
build, src, new_build, tree = sys.argv[1:]
def moved(text):
    return text.replace(build, new_build).replace(src, tree)
with open(build + '/compile_commands.json', encoding='utf-8') as f:
    database = json.load(f)
for entry in database:
    for field in ('directory', 'command', 'file', 'output'):
        if field in entry:
            entry[field] = moved(entry[field])
    os.makedirs(entry['directory'], exist_ok=True)
    if 'arguments' in entry:
        entry['arguments'] = [moved(a) for a in entry['arguments']]
with open(new_build + '/compile_commands.json', 'w', encoding='utf-8') as f:
    json.dump(database, f)
try:
    with open(build + '/layering-cache.json', encoding='utf-8') as f:
        kept = moved(f.read())
    with open(new_build + '/layering-cache.json', 'w', encoding='utf-8') as f:
        f.write(kept)
except OSError:
    pass
MOVE
fi
check() { /usr/bin/python3 "$tree/.ci/layering-check.py" --build-dir "$work/build" >"$work/out" 2>&1; }

# An include file that nothing includes yet breaks nothing.
printf '#include "../../codec/records.h"\n' >"$tree/cli/common/extra.inc"
check || { cat "$work/out" >&2; fail "the copy of the tree does not pass"; }

# name@file@text added at its top, or a sed script for HACKING.md@what the message must hold
tricks=(
  "a header private to the codec, with <>, from the command@cli/common/report.cpp@#include <codec/records.h>@cli/common/report.cpp:1: #include <codec/records.h> (codec/records.h): codec/records.h is private to codec/"
  "the command from the library through a macro@lib/pwcode.cpp@#define H \"../cli/dispatch/run.h\"\n#include H@lib/pwcode.cpp:2: #include \"../cli/dispatch/run.h\" (cli/dispatch/run.h): lib/ may not include cli/dispatch/"
  "a private header from an include file@cli/common/report.cpp@#include \"extra.inc\"@cli/common/extra.inc:1: #include \"../../codec/records.h\" (codec/records.h): codec/records.h is private to codec/"
  "an include across a line continuation@lib/pwcode.cpp@#include \\\\\n\"../cli/dispatch/run.h\"@lib/pwcode.cpp:1: #include \"../cli/dispatch/run.h\" (cli/dispatch/run.h): lib/ may not include cli/dispatch/"
  "a private header from the library@lib/pwcode.cpp@#include \"../codec/digits.h\"@lib/pwcode.cpp:1: #include \"../codec/digits.h\" (codec/digits.h): codec/digits.h is private to codec/"
  "a Windows source (not compiled here) into the other platform@platform/windows/launch.cpp@#include \"../posix/file_ops.h\"@platform/windows/launch.cpp:1: #include \"../posix/file_ops.h\" (platform/posix/file_ops.h): platform/windows/ may not include platform/posix/"
  "a folder of its own under cli/ without a row@cli/newarea/thing.cpp@#include \"../common/report.h\"@cli/newarea/thing.cpp: its folder cli/newarea/ has no row of the layout table in HACKING.md"
  "a typo in what a row may include@HACKING.md@s/^\\(| \`cli\\/exec\\/\` .*\\)\`cli\\/files\\/\`/\\1\`cli\\/file\\/\`/@the row \`cli/exec/\` may include \`cli/file/\`, no folder or file of the tree"
  "a typo in a row's name@HACKING.md@s/^| \`cli\\/serve\\/\` /| \`cli\\/serv\\/\` /@the row \`cli/serv/\` names no folder or file of the tree"
)
for t in "${tricks[@]}"; do
  IFS='@' read -r name file text expected <<<"$t"
  target=$tree/$file
  had=0
  if [[ -e $target ]]; then
    had=1
    cp -p "$target" "$work/saved"
  fi
  mkdir -p "$(dirname "$target")"
  if [[ $file == HACKING.md ]]; then
    sed -i "$text" "$target"
    cmp -s "$target" "$work/saved" && fail "$name: the edit of HACKING.md changed nothing"
  else
    { printf '%b\n' "$text"; [[ $had -eq 0 ]] || cat "$work/saved"; } >"$work/changed"
    cat "$work/changed" >"$target"
  fi
  status=0
  check || status=$?
  if [[ $had -eq 1 ]]; then cp -p "$work/saved" "$target"; else rm -r "$(dirname "$target")"; fi
  [[ $status -eq 1 ]] || { cat "$work/out" >&2; fail "$name: the check passed (status $status)"; }
  grep -qF -- "$expected" "$work/out" || { cat "$work/out" >&2; fail "$name: not reported as: $expected"; }
  echo "layering check: refused $name"
done
check || { cat "$work/out" >&2; fail "the copy of the tree, put back, does not pass"; }
echo "layering check: ${#tricks[@]} tricks refused, the tree as it is passes"
