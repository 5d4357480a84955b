#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's move from the group route to the credential server, as it
# stands there, as root: the key set-up of "### Setting up the key file"
# first (the group route, with a service account in pwcode-apps that can
# read the key), then the first block of "### Services under systemd"
# twice (it must be safe to run again), after which the key is the same
# key, root's alone, and the account that was in the group can neither
# read it nor decode; then the block that stores a digit text for the
# server: root's file in a directory of root's, even where the service
# owned that directory before.
# It runs in a mount namespace whose /etc and /usr/local are throwaway
# overlays (the program installed in /usr/local/bin, reading
# /usr/local/etc/pwcode/key, the README's other route), for uid 65534
# standing in for the README's www-data.
# Usage: credential_route_test.sh PWCODE README THROWAWAY-ROOT
set -euo pipefail
fail() { echo "credential route: FAIL: $*" >&2; exit 1; }
if [[ -z ${PWCODE_IN_THROWAWAY_ROOT:-} ]]; then
  if [[ $(id -u) -ne 0 ]] || ! command -v runuser >/dev/null || ! command -v gpasswd >/dev/null ||
    ! command -v unshare >/dev/null; then
    echo "credential route: needs root, runuser, gpasswd and unshare (accounts in a throwaway /etc): skipped"
    exit 77
  fi
  exec bash "$3" /etc /usr/local -- bash "$0" "$@"
fi
pwcode=$(realpath "$1")
readme=$(realpath "$2")
account=$(id -un 65534)
work=$(mktemp -d)
trap 'cd / && rm -rf "$work"' EXIT
chmod 755 "$work"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unset PWCODE_KEY PWCODE_KEY_FILE
install -m 755 "$pwcode" /usr/local/bin/pwcode
keydir=/usr/local/etc/pwcode
# A host that has the group or the service directory already: start from none.
if getent group pwcode-apps >/dev/null; then groupdel pwcode-apps; fi
rm -rf /etc/shop "$keydir"

# The first sh block after a heading, with this route's key directory and
# account.
# (awk reads to the end: nothing in the pipe is cut off.)
nth_block_after() {
  awk -v heading="### $1" -v want="$2" '
    index($0, heading) == 1 { seen = 1 }
    seen && /^```sh$/ { n++; if (n == want) on = 1; next }
    on && /^```$/ { on = 0; seen = 0; next }
    on { print }' "$readme"
}
block_after() {
  nth_block_after "$1" 1 | sed -e '1s|^keydir=/etc/pwcode |keydir=/usr/local/etc/pwcode |' -e "s/www-data/$account/g"
}
# The second one.
second_block_after() { nth_block_after "$1" 2; }
run_lines() {  # each line in one shell, as an administrator pastes them; the first failure stops
  local what=$1 block=$2
  bash -euo pipefail -c "$block" >"$work/step.out" 2>&1 <"$work/stdin" || {
    cat "$work/step.out" >&2
    fail "$what failed"
  }
}
: >"$work/stdin"

group=$(block_after "Setting up the key file")
move=$(block_after "Services under systemd")
store=$(second_block_after "Services under systemd")
[[ $group == keydir=/usr/local/etc/pwcode* ]] || fail "the key set-up does not start with keydir=/etc/pwcode"
[[ $move == keydir=/usr/local/etc/pwcode* && $move == *"gpasswd -d"* && $move == *"test ! -r"* ]] ||
  fail "the first block of the credential server's section is not the move from the group route: $move"
[[ $store == *"pwcode encode -o /etc/shop/db.digits"* ]] ||
  fail "the second block of the credential server's section does not encode into /etc/shop/db.digits: $store"

run_lines "the group route's key set-up" "$group"
as_account() { runuser -u "$account" -- "$@"; }
as_account test -r "$keydir/key" || fail "on the group route, $account cannot read the key: nothing to move from"
key=$(sha256sum <"$keydir/key")
password='S3cret for the server'
digits=$(printf '%s' "$password" | pwcode encode)

for run in first again; do
  run_lines "the move to the credential route ($run run)" "$move"
  [[ $(sha256sum <"$keydir/key") == "$key" ]] || fail "the move ($run run) replaced the key"
  [[ $(stat -c '%U:%G %a' "$keydir/key") == "root:root 600" ]] ||
    fail "after the move ($run run) the key is $(stat -c '%U:%G %a' "$keydir/key")"
  [[ $(stat -c '%U:%G' "$keydir") == root:root ]] || fail "after the move ($run run) the key's directory is not root's"
  [[ " $(id -nG "$account") " == *" pwcode-apps "* ]] && fail "after the move ($run run) $account is in pwcode-apps"
  as_account test -r "$keydir/key" && fail "after the move ($run run) $account can read the key"
  status=0
  printf '%s' "$digits" | as_account pwcode decode >/dev/null 2>&1 || status=$?
  [[ $status -eq 3 ]] || fail "after the move ($run run) $account decoding ends with status $status, not 3 (no key)"
done
[[ $(printf '%s' "$digits" | pwcode decode) == "$password" ]] || fail "root no longer decodes under the key"

# The service's own directory, as the README's first commands make it.
install -d -o "$account" -m 700 /etc/shop
printf '%s\n' "$password" >"$work/stdin"
run_lines "storing a digit text for the server" "$store"
[[ $(stat -c '%U:%G %a' /etc/shop) == "root:root 755" ]] || fail "/etc/shop is $(stat -c '%U:%G %a' /etc/shop)"
[[ $(stat -c '%U:%G %a' /etc/shop/db.digits) == "root:root 600" ]] ||
  fail "the digit text is $(stat -c '%U:%G %a' /etc/shop/db.digits), not root's, 0600"
[[ $(pwcode decode </etc/shop/db.digits) == "$password" ]] || fail "the stored digit text is not the password's"
echo "credential route: the move ran twice; the key is root's alone, $account neither reads it nor decodes"
