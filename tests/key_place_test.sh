#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installation's key file of a program linked with the static library
# comes from where the program really is, never from the name its caller
# starts it under (argv[0], absolute or relative): a set-user-ID program
# would otherwise read a key file of its caller's choosing. Run as root,
# the program is also made set-user-ID root and started by uid 65534:
# then PWCODE_KEY and PWCODE_KEY_FILE from the caller are ignored too, and
# so is a place of the program's that others could have chosen.
# Usage: key_place_test.sh KEY-PLACE-PROGRAM PWCODE [no-setuid]
set -euo pipefail
program=$(realpath "$1")
pwcode=$(realpath "$2")
setuid=${3:-setuid}
unset PWCODE_KEY PWCODE_KEY_FILE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "key place: FAIL: $*" >&2; exit 1; }

# The program installed in real/, with its key; the caller's tree fake/,
# with a key of the caller's, and a file of the program's name.
mkdir -p "$work/real/bin" "$work/real/etc/pwcode" "$work/fake/bin" "$work/fake/etc/pwcode"
cp "$program" "$work/real/bin/app"
: >"$work/fake/bin/app"
printf 'RealKey\n' >"$work/real/etc/pwcode/key"
printf 'FakeKey\n' >"$work/fake/etc/pwcode/key"
chmod 600 "$work/real/etc/pwcode/key" "$work/fake/etc/pwcode/key"
real=$(printf x | PWCODE_KEY=RealKey "$pwcode" encode)
fake=$(printf x | PWCODE_KEY=FakeKey "$pwcode" encode)

# name|directory to start in|expected second line
cases=(
  "$work/real/bin/app|$work|$real"
  "$work/fake/bin/app|$work|$real"
  "./app|$work/fake/bin|$real"
  "app|$work/fake/bin|$real"
  "../bin/app|$work/fake/etc|$real"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name dir expected <<<"$c"
  got=$(cd "$dir" && bash -c 'exec -a "$0" "$1"' "$name" "$work/real/bin/app" | sed -n 2p)
  [[ $got == "$expected" ]] || {
    [[ $got == "$fake" ]] && fail "started as '$name' in $dir: the caller's key file was read"
    fail "started as '$name' in $dir: '$got', not the digit text under the program's key"
  }
done
# The environment still sets the key of a plain program.
got=$(cd "$work" && PWCODE_KEY=FakeKey bash -c 'exec -a "$0" "$1"' "$work/fake/bin/app" "$work/real/bin/app" | sed -n 2p)
[[ $got == "$fake" ]] || fail "PWCODE_KEY is not taken by a plain program: '$got'"
echo "key place: ${#cases[@]} names, each read the program's own key file"

if [[ $setuid != setuid || $(id -u) -ne 0 ]]; then
  echo "key place: the set-user-ID cases need root (and no sanitizer): skipped"
  exit 0
fi
# Set-user-ID root, started by uid 65534 with a key of its own in the
# environment and in its tree, under a name leading there.
# Its place is taken only where no one but root may have chosen it: the
# scratch directory must be such a place, below sticky directories at most.
dir=$work
while [[ $dir != / ]]; do
  dir=$(dirname "$dir")
  mode=$(stat -c %a "$dir")
  if [[ $(stat -c %u "$dir") != 0 || ( $((8#$mode & 8#022)) -ne 0 && $((8#$mode & 8#1000)) -eq 0 ) ]]; then
    echo "key place: $dir, above the scratch directory, is not root's alone: the set-user-ID cases are skipped"
    exit 0
  fi
done
chmod 755 "$work/real" "$work/real/bin" "$work/real/etc" "$work/real/etc/pwcode"
chown root:root "$work/real/bin/app"
chmod 4755 "$work/real/bin/app"
chown -R 65534:65534 "$work/fake"
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
out=$(cd "$work/fake/bin" && as_user bash -c 'exec -a "$0" "$1"' ./app "$work/real/bin/app")
if [[ $(sed -n 1p <<<"$out") != secure ]]; then
  echo "key place: set-user-ID does not take effect here (nosuid?): skipped"
  exit 0
fi
[[ $(sed -n 2p <<<"$out") == "$real" ]] || fail "set-user-ID, started as ./app by uid 65534: not the program's key"
for setting in "PWCODE_KEY=FakeKey" "PWCODE_KEY_FILE=$work/fake/etc/pwcode/key"; do
  out=$(cd "$work/fake/bin" && as_user env "$setting" "$work/real/bin/app")
  [[ $(sed -n 2p <<<"$out") == "$real" ]] || fail "set-user-ID, the caller's $setting was taken: '$out'"
done
# A hard link to it that its caller made in a directory of the caller's
# (as fs.protected_hardlinks=0 allows, made here by root): /proc/self/exe
# then names the link, and its caller's key file would be beside it. No
# key file is read. Nor when a directory on the way may be written by
# others, sticky or not, on the way to the program or to its key file (a
# caller who may write in etc/ or etc/pwcode/ puts a key file of its own
# there); a sticky directory above the prefix (the scratch directory's
# /tmp) is no reason.
ln "$work/real/bin/app" "$work/fake/bin/linked"
out=$(cd "$work/fake/bin" && as_user "$work/fake/bin/linked")
[[ $(sed -n 2p <<<"$out") == "status -10" ]] || fail "set-user-ID, started through its caller's hard link: '$out'"
rm "$work/fake/bin/linked"
ways=("$work/real" "$work/real/bin" "$work/real/etc" "$work/real/etc/pwcode")
for mode in 777 1777 775; do
  for dir in "${ways[@]}"; do
    chmod "$mode" "$dir"
    out=$(cd "$work/fake/bin" && as_user "$work/real/bin/app")
    chmod 755 "$dir"
    [[ $(sed -n 2p <<<"$out") == "status -10" ]] || fail "set-user-ID, $dir of mode $mode on the way: '$out'"
  done
done
for dir in "${ways[@]}"; do
  chown 65534 "$dir"
  out=$(cd "$work/fake/bin" && as_user "$work/real/bin/app")
  chown 0 "$dir"
  [[ $(sed -n 2p <<<"$out") == "status -10" ]] || fail "set-user-ID, $dir of another user's on the way: '$out'"
done
out=$(cd "$work/fake/bin" && as_user "$work/real/bin/app")
[[ $(sed -n 2p <<<"$out") == "$real" ]] || fail "set-user-ID, its own place again: not the program's key: '$out'"
# With no key file of its own, it has no key at all.
rm "$work/real/etc/pwcode/key"
out=$(cd "$work/fake/bin" && as_user env PWCODE_KEY=FakeKey bash -c 'exec -a "$0" "$1"' ./app "$work/real/bin/app")
[[ $(sed -n 2p <<<"$out") == "status -10" ]] || fail "set-user-ID without its key file: '$out', not status -10"
echo "key place: set-user-ID, the caller's names and settings were ignored"
