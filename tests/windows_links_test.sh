#!/bin/sh
# SPDX-License-Identifier: MIT
# windows_links_test.sh WINE-RUN PREFIX PWCODE-EXE: rekey --in-place -r
# under Wine on a tree holding a Unix link to a directory outside it,
# which Wine lists as a reparse point. A Windows program under Wine cannot
# make a link or junction itself, so this runs on the Linux side.
set -eu
wine_run=$1 prefix=$2 exe=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
pwcode() { "$wine_run" "$prefix" "$exe" "$@"; }
pwcode keygen -o a.key
pwcode keygen -o n.key
digits=$(pwcode encode -k a.key hunter2 | tr -d '\r\n')
mkdir -p tree outside
printf 'pw=%s\n' "$digits" > tree/app.conf
printf 'pw=%s\n' "$digits" > outside/victim.conf
ln -s ../outside tree/linked-dir
out=$(pwcode rekey --in-place -r -k a.key --new-key-file n.key tree)
expected="rekey: 1 file scanned, 1 changed, 1 text converted, 0 under the new key already, 0 runs left alone"
[ "$out" = "$expected" ] || { echo "summary: $out"; exit 1; }
[ "$(cat outside/victim.conf)" = "pw=$digits" ] || { echo "the file behind the link was rewritten"; exit 1; }
[ "$(cat tree/app.conf)" != "pw=$digits" ] || { echo "the file in the tree was not rekeyed"; exit 1; }
echo ok
