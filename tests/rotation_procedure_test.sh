#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The key rotation of the README ("On one machine"), its commands as they
# stand there, run in a scratch tree, while applications start in a loop:
# each start reads its configuration file and decodes the digit text in it
# with the key file, as a service does with pwcode decode. Not one start
# may fail or give another password, during the procedure nor after any
# of its steps. Then the former procedure (rekey to a new key file, then
# rename it over the key file) is run the same way, and a start between
# its two steps must fail: that moment is what the ring removes.
# Usage: rotation_procedure_test.sh PWCODE README
set -euo pipefail
pwcode=$(realpath "$1")
readme=$2
unset PWCODE_KEY PWCODE_KEY_FILE
# The loop of starts stops after this many seconds, however the rest goes.
loop_limit=${ROTATION_LOOP_SECONDS:-120}

work=$(mktemp -d)
loop_pid=
cleanup() {
  [[ -z $loop_pid ]] || kill "$loop_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The README calls it pwcode, whatever the program under test is named (a
# script that starts it under an emulator, say).
mkdir "$work/bin"
ln -s "$pwcode" "$work/bin/pwcode"
PATH="$work/bin:$PATH"
export PATH
fail() { echo "rotation procedure: FAIL: $*" >&2; exit 1; }

# The applications: a configuration file, how the application finds its
# digit text there (a sed script), and the password it must get.
services=(
  "etc/app/app.properties|s/^db\.password=\([0-9]*\)\r$/\1/p|db pass 1"
  "etc/app/mail.xml|s/.*<mail password=\"\([0-9]*\)\".*/\1/p|S3cr3t-mail"
  "etc/app/conf.d/app.env|s/^TOKEN=\([0-9]*\)$/\1/p|t0ken-"
  "etc/app/conf.d/ldap.yaml|s/^  bind_password: \"\([0-9]*\)\"$/\1/p|ldap-bind-pw"
  "srv/app/conf/db.ini|s/^password = \([0-9]*\)$/\1/p|\$3cret, with comma"
)

# A tree of configuration files whose texts are under the key in $1/etc/pwcode/key.
make_tree() {
  local root=$1 key=$1/etc/pwcode/key
  mkdir -p "$root/etc/pwcode" "$root/etc/app/conf.d" "$root/srv/app/conf"
  chmod 750 "$root/etc/pwcode"
  pwcode keygen -o "$key"
  chmod 640 "$key"
  enc() { printf '%s' "$1" | pwcode encode -k "$key"; }
  local -a pw
  for s in "${services[@]}"; do pw+=("${s##*|}"); done
  printf 'db.url=jdbc:postgresql://db/app\r\ndb.password=%s\r\n' "$(enc "${pw[0]}")" >"$root/etc/app/app.properties"
  printf '<config>\n  <mail password="%s"/>\n</config>' "$(enc "${pw[1]}")" >"$root/etc/app/mail.xml"
  printf 'TOKEN=%s\nPORT=8080\n' "$(enc "${pw[2]}")" >"$root/etc/app/conf.d/app.env"
  printf 'ldap:\n  bind_password: "%s"\n  note: "caf\xc3\xa9"\n' "$(enc "${pw[3]}")" >"$root/etc/app/conf.d/ldap.yaml"
  printf '[db]\nuser = app\npassword = %s\naccount = 99999888887777766666\n' "$(enc "${pw[4]}")" \
    >"$root/srv/app/conf/db.ini"
}

# One start of every application under $1, with the key file there; a
# line "starts failures" is added to $2, and each failure described in $3.
start_all() {
  local root=$1 starts=0 failures=0 s file script password digits got
  for s in "${services[@]}"; do
    IFS='|' read -r file script password <<<"$s"
    starts=$((starts + 1))
    digits=$(sed -n "$script" "$root/$file") || digits=
    if ! got=$(printf '%s' "$digits" | pwcode decode -k "$root/etc/pwcode/key" 2>>"$3.err"); then
      failures=$((failures + 1))
      echo "$file: decode failed during: $(cat "$root/step" 2>/dev/null)" >>"$3"
    elif [[ $got != "$password" ]]; then
      failures=$((failures + 1))
      echo "$file: another password during: $(cat "$root/step" 2>/dev/null)" >>"$3"
    fi
  done
  echo "$starts $failures" >>"$2"
}

# Starts in a loop, in the background, until $root/stop appears.
start_loop() {
  local root=$1 end=$((SECONDS + loop_limit))
  while [[ ! -e $root/stop ]] && ((SECONDS < end)); do
    start_all "$root" "$root/loop.counts" "$root/loop.failures"
  done
}
# Waits until the loop has made two more rounds of starts (one whole round
# after the last step, at least), or for two seconds.
two_rounds() {
  local root=$1 before i
  before=$(wc -l <"$root/loop.counts")
  for ((i = 0; i < 200; i++)); do
    (($(wc -l <"$root/loop.counts") >= before + 2)) && return
    sleep 0.01
  done
}
sum() { awk '{ s += $1; f += $2 } END { printf "%d %d\n", s, f }' "$1"; }

# A block of the README's commands: the first ```sh block after the line
# that matches $1.
readme_block() {
  awk -v start="$1" '$0 ~ start { on = 1 } on && /^ *```sh$/ { block = 1; next }
                     block && /^ *```$/ { exit } block { sub(/^ +/, ""); print }' "$readme"
}
procedure=$(readme_block '^### On one machine$')
undo=$(readme_block 'Or undo')
[[ $procedure == *"mv -f key.ring key"* ]] || fail "no rotation procedure found in $readme"
[[ $undo == *"mv -f key.old key"* ]] || fail "no way to undo a rotation found in $readme"

# Runs commands, one a line, in the tree under $1 in place of /etc/pwcode,
# /etc/app and /srv/app/conf, with a loop of starts in the background the
# whole time and a round of starts after each; then checks that not one
# start failed. $2 names the run in the output.
run_commands() {
  local root=$1 name=$2 commands=$3 line steps=0 start=$SECONDS
  touch "$root/loop.counts" "$root/steps.counts" "$root/loop.failures" "$root/steps.failures"
  start_loop "$root" &
  loop_pid=$!
  while IFS= read -r line; do
    line=${line//\/etc\/pwcode/$root/etc/pwcode}
    line=${line//\/etc\/app/$root/etc/app}
    line=${line//\/srv\/app\/conf/$root/srv/app/conf}
    printf '%s\n' "${line%%#*}" >"$root/step"
    steps=$((steps + 1))
    # The scan lists every text; its status is what counts.
    eval "$line" >"$root/step.out" 2>&1 || { cat "$root/step.out" >&2; fail "$name: step $steps failed: ${line%%#*}"; }
    start_all "$root" "$root/steps.counts" "$root/steps.failures"
    two_rounds "$root"
  done <<<"$commands"
  : >"$root/stop"
  wait "$loop_pid" || true
  loop_pid=
  cd "$work"
  local loop_starts loop_failures step_starts step_failures
  read -r loop_starts loop_failures < <(sum "$root/loop.counts")
  read -r step_starts step_failures < <(sum "$root/steps.counts")
  echo "$name: $steps steps; during them $loop_starts starts, $loop_failures failed;" \
    "after each step $step_starts starts, $step_failures failed; $((SECONDS - start)) s"
  cat "$root/loop.failures" "$root/steps.failures" >&2
  ((loop_failures == 0 && step_failures == 0)) || fail "$name: a start failed"
  ((loop_starts >= 2 * steps * ${#services[@]})) || fail "$name: the loop of starts did not keep up"
}

# The rotation, whole.
root=$work/ring
make_tree "$root"
old_key=$(cat "$root/etc/pwcode/key")
run_commands "$root" "rotation procedure" "$procedure"
# The end: the new key alone, with the key file's mode, and every text under it.
key=$root/etc/pwcode/key
[[ $(wc -l <"$key") == 1 && $(cat "$key") != "$old_key" ]] || fail "the key file is not the new key alone"
[[ $(stat -c %a "$key") == 640 ]] || fail "the key file's mode is $(stat -c %a "$key")"
[[ -z $(find "$root/etc/pwcode" -mindepth 1 ! -name key) ]] || fail "files left in the key directory"
pwcode scan -r --strict -k "$key" "$root/etc/app" "$root/srv/app/conf" >/dev/null || fail "a text is not under the new key"

# The rotation stopped after the rekey, then undone.
root=$work/undone
make_tree "$root"
cp -p "$root/etc/pwcode/key" "$work/undone.key"
run_commands "$root" "rotation undone after the rekey" \
  "$(sed '/rekey --in-place -r --strict/q' <<<"$procedure")"$'\n'"$undo"
key=$root/etc/pwcode/key
cmp -s "$key" "$work/undone.key" || fail "undone: the key file is not the old key as it was"
[[ $(stat -c %a "$key") == 640 ]] || fail "undone: the key file's mode is $(stat -c %a "$key")"
[[ -z $(find "$root/etc/pwcode" -mindepth 1 ! -name key) ]] || fail "undone: files left in the key directory"
pwcode scan -r --strict -k "$key" "$root/etc/app" "$root/srv/app/conf" >/dev/null || fail "undone: a text is not under the old key"

# The former procedure: between the rekey and the rename, the files hold
# texts under the new key and the key file the old key.
root=$work/former
make_tree "$root"
start=$SECONDS
touch "$root/loop.counts" "$root/steps.counts" "$root/loop.failures" "$root/steps.failures"
start_loop "$root" &
loop_pid=$!
cd "$root/etc/pwcode"
pwcode keygen -o key.new && chmod 640 key.new
echo "rekeyed, key not renamed" >"$root/step"
pwcode rekey --in-place -r --strict -k key --new-key-file key.new "$root/etc/app" "$root/srv/app/conf" >/dev/null
start_all "$root" "$root/between.counts" "$root/between.failures"
two_rounds "$root"
mv key.new key
echo "renamed" >"$root/step"
start_all "$root" "$root/steps.counts" "$root/steps.failures"
: >"$root/stop"
wait "$loop_pid" || true
loop_pid=
cd "$work"
read -r loop_starts loop_failures < <(sum "$root/loop.counts")
read -r between_starts between_failures < <(sum "$root/between.counts")
read -r step_starts step_failures < <(sum "$root/steps.counts")
echo "former procedure: during it $loop_starts starts, $loop_failures failed;" \
  "between the rekey and the rename $between_starts starts, $between_failures failed;" \
  "after the rename $step_starts starts, $step_failures failed; $((SECONDS - start)) s"
((between_failures == between_starts)) || fail "former procedure: a start between its steps succeeded"
((step_failures == 0)) || fail "former procedure: a start after the rename failed"
echo "rotation procedure: passed"
