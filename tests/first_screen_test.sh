#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first commands (the first `sh` block), as they stand there,
# run as root in a scratch tree (/etc/shop moved under it) for a service
# whose account is uid 65534 (the README's `shop`): the password file is
# the service's own, private to it, and each program starts as the
# service's account with the password the first line stored.
# Usage: first_screen_test.sh PWCODE README
set -euo pipefail
pwcode=$(realpath "$1")
readme=$2
if [[ $(id -u) -ne 0 ]] || ! command -v runuser >/dev/null; then
  echo "first screen: needs root and runuser (it starts programs as another account): skipped"
  exit 77
fi
account=$(id -un 65534)
unset PWCODE_KEY PWCODE_KEY_FILE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "first screen: FAIL: $*" >&2; exit 1; }

block=$(awk '/^```sh$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$readme")
[[ $block == *"pwcode exec --env DB_PASSWORD=/etc/shop/db.digits -- shop-server"* ]] ||
  fail "no first block starting shop-server found in $readme"

# The programs: pwcode (a copy, where the account may run it), and a
# shop-server and a java that record who they ran as and what they got.
mkdir -p "$work/bin" "$work/out" "$work/etc"
cp "$pwcode" "$work/bin/pwcode"
chown 65534 "$work/out"
cat >"$work/bin/shop-server" <<'SERVER'
#!/bin/sh
printf '%s|%s\n' "$(id -u)" "$DB_PASSWORD" >"$FIRST_SCREEN_OUT/shop-server"
SERVER
cat >"$work/bin/java" <<'JAVA'
#!/bin/sh
# java -jar shop.jar --config FILE
printf '%s|%s\n' "$(id -u)" "$(cat "$4")" >"$FIRST_SCREEN_OUT/java"
JAVA
chmod 755 "$work/bin"/*
export PATH="$work/bin:$PATH" FIRST_SCREEN_OUT=$work/out
# The installation's key, readable by the account's group as the README's
# key set-up makes it.
printf 'Exampl3\n' >"$work/key"
chgrp "$(id -g 65534)" "$work/key"
chmod 640 "$work/key"
export PWCODE_KEY_FILE=$work/key
password='S3cret pw, with spaces'
digits=$(printf '%s' "$password" | pwcode encode)

run=0
while IFS= read -r line; do
  line=${line//\/etc\/shop/$work/etc/shop}
  line=${line//-u shop /-u $account }
  line=${line//-o shop /-o $account }
  # The application's configuration, holding a digit text, is there
  # before the program that reads it starts.
  if [[ $line == *app.properties* && ! -e $work/etc/shop/app.properties ]]; then
    printf 'db.user=shop\ndb.password=%s\n' "$digits" >"$work/etc/shop/app.properties"
  fi
  run=$((run + 1))
  printf '%s\n' "$password" | (cd "$work" && eval "$line") >"$work/step.out" 2>&1 ||
    { cat "$work/step.out" >&2; fail "line $run failed: ${line%%#*}"; }
done <<<"$block"

stored=$work/etc/shop/db.digits
[[ $(stat -c '%u %a' "$stored") == "65534 600" ]] || fail "the digit text is $(stat -c '%U %a' "$stored"), not the service's own, 0600"
[[ $(pwcode decode <"$stored") == "$password" ]] || fail "the stored digit text is not the password's"
[[ $(cat "$work/out/shop-server" 2>/dev/null) == "65534|$password" ]] ||
  fail "shop-server got '$(cat "$work/out/shop-server" 2>/dev/null)', not uid 65534 with the password"
[[ $(cat "$work/out/java" 2>/dev/null) == "65534|db.user=shop"$'\n'"db.password=$password" ]] ||
  fail "java got '$(cat "$work/out/java" 2>/dev/null)', not uid 65534 with the decoded configuration"
echo "first screen: $run lines; the service's file is its own, and both programs started as it with the password"
