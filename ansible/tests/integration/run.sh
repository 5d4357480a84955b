#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Ansible collection end to end, on this machine: the README's "With
# Ansible" commands as they stand (the collection installed from the
# build's tarball, the new key made, the check run, the run, the retiring
# run, rm new.key), against the README's inventory with five local hosts
# (ansible_connection=local, each with its own key directory and
# configuration files), then pwcode's JSON, the module and the filters on
# their own.
# Usage: run.sh DIR [COLLECTIONS], where DIR holds the pwcode to use and
# the collection's tarball (the README's build/release), and COLLECTIONS
# is the collections path the README's install line installs into
# (default: one in the scratch directory). It must not hold the collection
# yet: the install line would then do nothing, and prove nothing.
#
# Checks: an inventory whose hosts are not in the group, and a host without
# pwcode_config_paths, stop the run before anything is touched, with a
# non-zero status; check mode changes
# nothing, leaves nothing of the new key on a host even when stopped with
# SIGTERM, reports as changed the tasks that the real run changes, and its
# diff shows digit texts only; a new key file that is missing or that
# pwcode refuses, and a key file owner, group or directory that is
# missing, stop a host with a message that says why, before anything is
# written; the first run makes the key file the ring on hosts 1, 2 and 5
# (keeping key.old, owner-only), finishes host 4 (left half way, with the
# ring as its key file) and fails host 3 (strict, a run no key decodes)
# before its key file changes, while the others complete; the second run
# changes nothing; host 5's application, outside the configured paths,
# keeps starting under the ring, and retiring its old key with that path
# added is refused with the file named until a run with the path has moved
# it; a run without strict mode finishes host 3; the README's retiring run
# leaves the new key alone on every host but host 3, which keeps its ring
# and key.old; every run's fleet summary, and pwcode scan and rekey --json
# on a tree with texts under two keys, decoys, a baseline and hostile file
# names, are checked with jq; on every host, applications that start in a
# loop during the runs (pwcode decode of each text, with the host's key
# file) all get their passwords; no password or key text appears in any
# output or log.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# The tests' own playbooks stay here: the tarball leaves tests/ out.
tests=$here/tests/integration
# The project's README, whose key set-up the playbook's defaults follow.
readme=$here/../README.md
bin=$(cd "$1" && pwd)
export PATH="$bin:$PATH"
work=$(mktemp -d)
# The loops of application starts, stopped whatever happens.
starters=()
# KEEP_WORK=1 keeps the scratch directory, for a look after a failure.
cleanup() {
  local pid
  for pid in "${starters[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
export ANSIBLE_LOG_PATH=$work/ansible.log ANSIBLE_NOCOLOR=1 ANSIBLE_HOST_KEY_CHECKING=0
export ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/remote-tmp ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
# Modules unpack themselves under TMPDIR on the host.
export TMPDIR=$work/remote-tmp
mkdir -m 700 "$work/remote-tmp"
fail() { echo "integration: FAIL: $*" >&2; exit 1; }
step() { echo "integration: $*"; }

# A block of the README's commands: the first ```LANG block after the line
# that matches $1 (LANG $2), without the comments at the ends of lines.
readme_block() {
  awk -v start="$1" -v lang="$2" '$0 ~ start { on = 1 } on && $0 ~ "^ *```" lang "$" { block = 1; next }
                     block && /^ *```$/ { exit } block { print }' "$readme"
}
readme_commands=$(readme_block '^### With Ansible$' sh)
readme_retire=$(readme_block 'retire the old key, then remove' sh)
readme_inventory=$(readme_block '^### With Ansible$' ini)
readme_line() {  # a pattern: the one line of the README's commands that matches it
  local line
  line=$(grep -e "$1" <<<"$readme_commands"$'\n'"$readme_retire")
  [[ -n $line && $line != *$'\n'* ]] || fail "the README's Ansible commands have no one line matching $1"
  printf '%s\n' "$line"
}
install_line=$(readme_line '^ansible-galaxy collection install ')
keygen_line=$(readme_line 'pwcode keygen -o new.key')
check_line=$(readme_line '^ansible-playbook .* --check --diff$')
run_line=$(readme_line '^ansible-playbook .*new.key$')
retire_line=$(readme_line '^ansible-playbook .*pwcode_retire_old_key=true$')
[[ $(readme_line '^rm ') == "rm new.key" ]] || fail "the README does not say what becomes of new.key"

# The README's commands run where the source tree would be: build/release
# is the build given, the collection is installed from its tarball by the
# README's line into a collections path of this test's own.
export ANSIBLE_HOME=$work/ansible-home
if (($# > 1)); then ANSIBLE_COLLECTIONS_PATH=$(cd "$2" && pwd); else ANSIBLE_COLLECTIONS_PATH=$work/collections; fi
export ANSIBLE_COLLECTIONS_PATH
[[ ! -e $ANSIBLE_COLLECTIONS_PATH/ansible_collections/pwcode/rotation ]] ||
  fail "$ANSIBLE_COLLECTIONS_PATH holds pwcode.rotation already: the README's install line would install nothing"
mkdir -p "$work/build"
ln -s "$bin" "$work/build/release"
(cd "$work" && eval "$install_line") >"$work/install.out" 2>&1 || { cat "$work/install.out"; fail "the README's install: $install_line"; }
here=$ANSIBLE_COLLECTIONS_PATH/ansible_collections/pwcode/rotation
[[ -f $here/MANIFEST.json ]] || fail "the README's install put no collection in $ANSIBLE_COLLECTIONS_PATH"
# module.yml and filters.yml name the plugins without their collection.
plugins=("ANSIBLE_LIBRARY=$here/plugins/modules" "ANSIBLE_FILTER_PLUGINS=$here/plugins/filter")
ln -s "$here" "$work/ansible"

(cd "$work" && eval "$keygen_line") || fail "the README's $keygen_line"
[[ $(stat -c %a "$work/new.key") == 600 ]] || fail "new.key is not owner-only"
cp -p "$work/new.key" "$work/new.key.kept"  # the README removes new.key at the end; module.yml uses it after
(umask 077 && pwcode keygen -o "$work/old.key")
old_key=$(head -c 7 "$work/old.key")
new_key=$(head -c 7 "$work/new.key")
passwords=("db pass 1" "S3cr3t-mail" "ldap-bind-pw" "t0ken-" "\$3cret, with comma" "0utside-pw")
enc() { printf '%s' "$1" | pwcode encode -k "$work/old.key"; }

for h in 1 2 3 4 5 d; do
  d=$work/host$h
  mkdir -p "$d/etc/pwcode" "$d/etc/app/conf.d" "$d/srv/app/conf" "$d/opt/app"
  chmod 750 "$d/etc/pwcode"
  cp "$work/old.key" "$d/etc/pwcode/key"
  chmod 640 "$d/etc/pwcode/key"
  printf 'db.url=jdbc:postgresql://db/app\r\ndb.password=%s\r\n' "$(enc "${passwords[0]}")" >"$d/etc/app/app.properties"
  printf '<config>\n  <mail password="%s"/>\n</config>' "$(enc "${passwords[1]}")" >"$d/etc/app/mail.xml"
  printf 'ldap:\n  bind_password: "%s"\n  note: "caf\xc3\xa9"\n' "$(enc "${passwords[2]}")" >"$d/etc/app/conf.d/ldap.yaml"
  printf 'TOKEN=%s\nPORT=8080\n' "$(enc "${passwords[3]}$h")" >"$d/etc/app/conf.d/app.env"
done
# Host 3 holds a run of digits that no key decodes, though some key could
# have made it: strict mode fails there.
printf '[bank]\naccount=12345012340123401234\n' >"$work/host3/etc/app/conf.d/bank.ini"
# Host 4 was left half way by an earlier run: its key file is the ring, the
# new key first and the old key second, and one of its texts is under the
# new key already.
cat "$work/new.key" "$work/old.key" >"$work/host4/etc/pwcode/key"
printf 'TOKEN=%s\nPORT=8080\n' "$(printf '%s' "${passwords[3]}4" | pwcode encode -k "$work/new.key")" \
  >"$work/host4/etc/app/conf.d/app.env"

# Host 5's application reads a file outside the paths of the README's
# inventory: its text stays under the old key, and it must go on starting.
printf 'password=%s\n' "$(enc "${passwords[5]}")" >"$work/host5/opt/app/app.ini"

# The README's inventory, its hosts replaced by local ones: their own key
# directories, and the README's paths under each host's directory. The
# applications' group and the key file's owner are this user's. Host d,
# outside the group, takes the playbook's defaults for the key's owner and
# group.
[[ $readme_inventory == *"[pwcode]"* && $readme_inventory == *pwcode_config_paths=* ]] ||
  fail "the README shows no inventory with the group pwcode and pwcode_config_paths"
{
  echo "hostd ansible_connection=local pwcode_key_dir=$work/hostd/etc/pwcode pwcode_config_paths='[\"$work/hostd/etc/app\"]'"
  awk -v hosts="$(for h in 1 2 3 4 5; do printf 'host%s ansible_connection=local pwcode_key_dir=%s/host%s/etc/pwcode\\n' "$h" "$work" "$h"; done)" \
    -v work="$work" -v owner="$(id -un)" -v group="$(id -gn)" '
    /^\[/ { section = $0; print; if (section == "[pwcode]") printf "%s", hosts; if (section == "[pwcode:vars]") print "pwcode_key_owner=" owner; next }
    section == "[pwcode]" && /^[^ =]+$/ { next }
    { gsub("\"/etc/app\"", "\"" work "/{{ inventory_hostname }}/etc/app\"");
      gsub("\"/srv/app/conf\"", "\"" work "/{{ inventory_hostname }}/srv/app/conf\"");
      sub("^pwcode_key_group=.*", "pwcode_key_group=" group); print }' <<<"$readme_inventory"
} >"$work/inventory"
if ! grep -q "^host5 " "$work/inventory" || ! grep -q "$work/{{ inventory_hostname }}/srv/app/conf" "$work/inventory"; then
  cat "$work/inventory"
  fail "the README's inventory could not be made local"
fi
# Host 5's path, added.
printf '{"pwcode_config_paths": ["%s/{{ inventory_hostname }}/etc/app", "%s/{{ inventory_hostname }}/srv/app/conf", "%s/{{ inventory_hostname }}/opt/app"]}\n' \
  "$work" "$work" "$work" >"$work/paths-added.json"

snapshot() {
  # Names, modes, inodes and times of the files; directories by name and mode
  # (check mode's temporary key comes and goes in the key directory).
  (cd "$work" && find host1 host2 host3 host4 host5 hostd \( -type d -printf '%p %m\n' \) -o -printf '%p %m %i %s %T@\n' | sort &&
    find host1 host2 host3 host4 host5 hostd -type f -exec sha256sum {} + | sort) | sha256sum
}
playbook() {  # label, then arguments; output in $work/label.out, status in $status
  local label=$1 start=$SECONDS
  shift
  status=0
  (cd "$work" && ansible-playbook -i inventory ansible/examples/rotate-key.yml -e pwcode_new_key_src=new.key \
    -vvv "$@") >"$work/$label.out" 2>&1 || status=$?
  step "$label: status $status, $((SECONDS - start)) s"
  sed -n '/^PLAY RECAP/,$p' "$work/$label.out"
  fleet_summary "$label"
}
readme_run() {  # label, a line of the README's commands, run as it stands in DIR (default $work)
  local label=$1 line=$2 dir=${3:-$work} start=$SECONDS
  status=0
  (cd "$dir" && export ANSIBLE_VERBOSITY=3 && eval "$line") >"$work/$label.out" 2>&1 || status=$?
  step "$label (the README's '$line'): status $status, $((SECONDS - start)) s"
  sed -n '/^PLAY RECAP/,$p' "$work/$label.out"
  fleet_summary "$label"
}
# The playbook's summary of the fleet, as JSON in $work/LABEL.json (no
# file when the run stopped before it): it must parse.
fleet_summary() {
  awk '/^TASK \[Summary of every host\]/ { on = 1 } on && /^ok: \[[^]]*\] => \{$/ { print "{"; body = 1; next }
       body { print } body && /^}$/ { exit }' "$work/$1.out" >"$work/$1.json"
  if [[ ! -s $work/$1.json ]]; then rm -f "$work/$1.json"; return 0; fi
  jq -e '.msg.hosts >= 1' "$work/$1.json" >/dev/null || fail "$1: the fleet summary is not JSON"
}
fleet() {  # label, then a jq expression that must hold of the fleet summary
  [[ -f $work/$1.json ]] || fail "$1: no fleet summary"
  jq -e ".msg | $2" "$work/$1.json" >/dev/null || { cat "$work/$1.json" >&2; fail "$1: the fleet summary does not show: $2"; }
}
recap() {  # label host field: the number from the play recap
  sed -n "/^PLAY RECAP/,\$s/^$2 *:.* $3=\([0-9]*\).*/\1/p" "$work/$1.out"
}
changed_tasks() {  # label: "host: task" for each task reported changed
  awk '/^TASK \[/ { task = $0; sub(/^TASK \[/, "", task); sub(/\] \**$/, "", task); sub(/ \(check mode\)$/, "", task) }
       /^changed: \[/ { host = $0; sub(/^changed: \[/, "", host); sub(/\].*/, "", host); print host ": " task }' \
    "$work/$1.out" | sort
}

before=$(snapshot)
readme_run check "$check_line"
[[ $(snapshot) == "$before" ]] || fail "check mode changed a file"
[[ $status -eq 2 ]] || fail "check mode: host3 should fail (status 2), got $status"
grep -q -- "-$(enc "${passwords[0]}")" "$work/check.out" || fail "check mode: the diff lacks the old digit text"
grep -q -- "+$(printf '%s' "${passwords[0]}" | pwcode encode -k "$work/new.key")" "$work/check.out" ||
  fail "check mode: the diff lacks the new digit text"
for h in host1 host2 host4 host5; do
  [[ $(recap check $h failed) == 0 && $(recap check $h changed) -gt 0 ]] || fail "check mode: $h"
done
[[ $(recap check host3 failed) == 1 ]] || fail "check mode: host3 did not fail"
fleet check '.hosts == 5 and (.hosts_failed | keys) == ["host3"] and .files_changed > 0 and .texts_converted > 0'

# An inventory whose hosts are not in the group (the README's commands in a
# directory of its own, with its inventory): the run stops before it
# touches anything, with a status and a message that say so.
mkdir "$work/mismatch"
ln -s "$here" "$work/mismatch/ansible"
cp -p "$work/new.key" "$work/mismatch/new.key"
printf 'localhost ansible_connection=local\n' >"$work/mismatch/inventory"
readme_run mismatch "$run_line" "$work/mismatch"
[[ $status -ne 0 ]] || fail "an inventory without the group: status 0"
grep -qF 'the host pattern pwcode matches no host of the inventory' "$work/mismatch.out" ||
  fail "an inventory without the group: no message saying so"
[[ ! -f $work/mismatch.json && $(snapshot) == "$before" ]] || fail "an inventory without the group: the run went on"
# Its host given as the pattern, without pwcode_config_paths: no default
# stands in for the paths where applications read their texts.
readme_run no-paths "$run_line -e pwcode_hosts=localhost" "$work/mismatch"
[[ $status -ne 0 ]] || fail "a host without pwcode_config_paths: status 0"
grep -qF 'set pwcode_config_paths, every directory or file where an application reads a digit text, for localhost; nothing was changed' \
  "$work/no-paths.out" || fail "a host without pwcode_config_paths: no message saying so"
[[ ! -f $work/no-paths.json && $(snapshot) == "$before" ]] || fail "a host without pwcode_config_paths: the run went on"

# A check run stopped with SIGTERM while pwcode rekey runs on the hosts,
# sent to ansible-playbook alone (as kill PID sends it) and to its process
# group (as a service manager does): nothing of the new key may stay on a
# host. pwcode is slowed there: it says when it has started, then waits to
# be let go.
slow=$work/slow
mkdir "$slow"
cat >"$slow/pwcode" <<SLOW
#!/usr/bin/env bash
if [[ \$1 == rekey ]]; then
  : >>"$slow/started"
  for ((i = 0; i < 600; i++)); do [[ -e "$slow/go" ]] && break; sleep 0.1; done
fi
exec "$bin/pwcode" "\$@"
SLOW
chmod 755 "$slow/pwcode"
wait_for() {  # tenths of a second, then a command: true once the command is
  local i
  for ((i = 0; i < $1; i++)); do "${@:2}" && return 0; sleep 0.1; done
  "${@:2}"
}
gone() { ! kill -0 -- "-$1" 2>/dev/null; }
for target in process group; do
  start=$SECONDS
  rm -f "$slow/started" "$slow/go"
  # Its own process group (setsid execs without a fork here), so that what
  # it started can be signalled and waited for.
  (cd "$work" && PATH=$slow:$PATH exec setsid ansible-playbook -i inventory ansible/examples/rotate-key.yml \
    -e pwcode_new_key_src=new.key --check --diff -vvv) >"$work/stopped-$target.out" 2>&1 &
  pid=$!
  wait_for 1200 test -e "$slow/started" || { kill -- "-$pid"; fail "stopped check run: pwcode rekey did not start"; }
  if [[ $target == process ]]; then kill -TERM "$pid"; else kill -TERM -- "-$pid"; fi
  wait "$pid" || true
  : >"$slow/go"
  wait_for 600 gone "$pid" || { kill -KILL -- "-$pid"; fail "stopped check run ($target): its processes went on"; }
  step "check run stopped by SIGTERM to its $target: $((SECONDS - start)) s"
  [[ $(snapshot) == "$before" ]] || fail "stopped check run ($target): a file was left or changed"
  # Host 4's key file holds the new key already.
  if grep -rqF -- "$new_key" "$work"/host[1235d] "$work/remote-tmp"; then
    fail "stopped check run ($target): the new key stayed on a host"
  fi
done

# What stops a host says why, and nothing is written: a new key file that is
# not there (a relative name is taken from the current directory), and on
# host d (the playbook's defaults, after the README's key set-up) an owner,
# a group or a key directory that is not there. The default group is the
# README's; the case is skipped where that group exists.
readme_group=$(sed -n 's/^\(.* \|\)groupadd --system \([^ ]*\).*/\2/p' "$readme")
[[ -n $readme_group ]] || fail "the README sets up no group"
refusals=(  # label, the modes to run in, the arguments, the message
  "missing.key|--check|-e pwcode_new_key_src=missing.key|the new key file $(realpath "$work")/missing.key (pwcode_new_key_src=missing.key) is not a file on the controller"
  "group|--check run|-e pwcode_hosts=hostd|the group $readme_group does not exist on hostd: create it or set pwcode_key_group"
  "owner|run|-e pwcode_hosts=hostd -e pwcode_key_group=$(id -gn) -e pwcode_key_owner=pwcode-no-such-user|the user pwcode-no-such-user does not exist on hostd: create it or set pwcode_key_owner"
  "directory|--check run|-e pwcode_hosts=hostd -e pwcode_key_group=$(id -gn) -e pwcode_key_owner=$(id -un) -e pwcode_key_dir=$work/hostd/nowhere|there is no key file $work/hostd/nowhere/key on hostd: set pwcode_key_dir to the directory that holds it"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r label modes args message <<<"$refusal"
  if [[ $label == group ]] && getent group "$readme_group" >/dev/null; then
    step "refusal $label: skipped, the group $readme_group exists here"
    continue
  fi
  for mode in $modes; do
    [[ $mode == run ]] && mode=
    # shellcheck disable=SC2086 # the arguments are words without blanks
    playbook "refusal-$label$mode" $args $mode
    [[ $status -eq 2 ]] || fail "refusal $label$mode: status $status, not 2"
    grep -qF -- "\"msg\": \"$message\"" "$work/refusal-$label$mode.out" || fail "refusal $label$mode: no message saying why"
    [[ $(snapshot) == "$before" ]] || fail "refusal $label$mode: a file was written"
  done
done
# A new key that pwcode refuses stops the host before its key file changes
# (else every application there would fail to start); pwcode says why.
(umask 077 && printf 'Qz\n' >"$work/bad.key")
for mode in --check ""; do
  playbook "refusal-bad-key$mode" -l host1 -e pwcode_new_key_src=bad.key $mode
  [[ $status -eq 2 ]] || fail "refusal bad key$mode: status $status, not 2"
  grep -qF 'is 2 characters long' "$work/refusal-bad-key$mode.out" || fail "refusal bad key$mode: no message saying why"
  [[ $(snapshot) == "$before" ]] || fail "refusal bad key$mode: a file was written"
done

# Applications start on the hosts, in a loop, during a playbook run: each
# start reads a configuration file and decodes its text with the host's key
# file, as a service does. Every start must give its password.
service_starts() {  # label, host number: "starts failures" in $work/starts.LABEL.N once $work/stop.LABEL appears
  local label=$1 h=$2 d=$work/host$2 starts=0 failures=0 s file script password digits got end=$((SECONDS + 850))
  local -a services=(
    "etc/app/app.properties|s/^db\.password=\([0-9]*\)\r$/\1/p|${passwords[0]}"
    "etc/app/mail.xml|s/.*<mail password=\"\([0-9]*\)\".*/\1/p|${passwords[1]}"
    "etc/app/conf.d/ldap.yaml|s/^  bind_password: \"\([0-9]*\)\"$/\1/p|${passwords[2]}"
    "etc/app/conf.d/app.env|s/^TOKEN=\([0-9]*\)$/\1/p|${passwords[3]}$h"
  )
  # Host 5's application outside the configured paths.
  ((h != 5)) || services+=("opt/app/app.ini|s/^password=\([0-9]*\)$/\1/p|${passwords[5]}")
  while [[ ! -e $work/stop.$label ]] && ((SECONDS < end)); do
    for s in "${services[@]}"; do
      IFS='|' read -r file script password <<<"$s"
      starts=$((starts + 1))
      digits=$(sed -n "$script" "$d/$file") || digits=
      if ! got=$(printf '%s' "$digits" | pwcode decode -k "$d/etc/pwcode/key" 2>>"$work/starts.$label.$h.err") ||
        [[ $got != "$password" ]]; then
        failures=$((failures + 1))
        echo "host$h: $file: no password or another" >>"$work/starts.$label.$h.err"
      fi
    done
    # A round every few hundredths of a second is enough, and leaves the
    # playbook the processors it needs.
    sleep 0.05
  done
  echo "$starts $failures" >"$work/starts.$label.$h"
}
starts_begin() {  # label, host numbers
  local h
  for h in "${@:2}"; do
    service_starts "$1" "$h" &
    starters+=("$!")
  done
}
starts_end() {  # label, host numbers: stops the loops, shows their counts, fails on a failed start
  local h starts failures total=0
  : >"$work/stop.$1"
  wait "${starters[@]}"
  starters=()
  for h in "${@:2}"; do
    read -r starts failures <"$work/starts.$1.$h"
    step "$1: host$h: $starts application starts during the run, $failures failed"
    [[ $failures == 0 ]] || { cat "$work/starts.$1.$h.err" >&2; fail "$1: host$h: an application start failed"; }
    ((starts >= 4)) || fail "$1: host$h: no application started"
    total=$((total + starts))
  done
  step "$1: $total application starts in all, none failed"
}

starts_begin first 1 2 3 4 5
readme_run first "$run_line"
starts_end first 1 2 3 4 5
[[ $status -eq 2 ]] || fail "first run: status $status, not 2 (host3 failing)"
# The key file is the ring, the new key first; the old key file stays
# beside it, owner-only (host 4's ring was there already: nothing to keep).
ring() { cat "$work/new.key" "$1"; }
for h in host1 host2 host4 host5; do
  [[ $(recap first $h failed) == 0 && $(recap first $h changed) -gt 0 ]] || fail "first run: $h"
  [[ $(head -n 1 "$work/$h/etc/pwcode/key") == "$new_key" ]] || fail "first run: $h does not have the new key first"
  [[ $(stat -c %a "$work/$h/etc/pwcode/key") == 640 ]] || fail "first run: $h key mode"
  pwcode scan -r --strict -k "$work/new.key" "$work/$h/etc/app" "$work/$h/srv/app/conf" >/dev/null || fail "first run: $h scan"
  got=$(sed -n 's/^db.password=\([0-9]*\)\r$/\1/p' "$work/$h/etc/app/app.properties" | pwcode decode -k "$work/new.key")
  [[ $got == "${passwords[0]}" ]] || fail "first run: $h password"
done
for h in host1 host2 host5; do
  cmp -s "$work/$h/etc/pwcode/key" <(ring "$work/old.key") || fail "first run: $h's key file is not the ring"
  cmp -s "$work/$h/etc/pwcode/key.old" "$work/old.key" || fail "first run: $h did not keep its old key file"
  [[ $(stat -c %a "$work/$h/etc/pwcode/key.old") == 600 ]] || fail "first run: $h's key.old is not owner-only"
  [[ $(find "$work/$h/etc/pwcode" -mindepth 1 -printf '%f\n' | sort | paste -sd ' ') == "key key.old" ]] ||
    fail "first run: $h has more in its key directory"
done
if ! cmp -s "$work/host4/etc/pwcode/key" <(ring "$work/old.key") || [[ $(ls -A "$work/host4/etc/pwcode") != key ]]; then
  fail "first run: host4's ring changed"
fi
# Host 5's application outside the paths: still under the old key.
pwcode scan -r --json -k "$work/host5/etc/pwcode/key" "$work/host5/opt/app" >"$work/host5-outside.json" || true
jq -se '.[-1].texts_under_key == [0, 1] and .[-1].status == 1' "$work/host5-outside.json" >/dev/null ||
  fail "first run: host5's application outside the paths is not under the old key"
[[ $(recap first host3 failed) == 1 ]] || fail "first run: host3 did not fail"
fleet first '(.hosts_failed | keys) == ["host3"] and .hosts_done == ["host1", "host2", "host4", "host5"]
  and .old_key_kept == ["host1", "host2", "host5"] and .texts_under_older_keys == 0 and .runs_left_alone == 0
  and .texts_under_key[0] == 16 and .texts_under_key[1] == 0'
grep -qF "Using module file $ANSIBLE_COLLECTIONS_PATH/ansible_collections/pwcode/rotation/plugins/modules/pwcode_rekey.py" \
  "$work/first.out" || fail "first run: the module did not come from the collection on $ANSIBLE_COLLECTIONS_PATH"
[[ $(changed_tasks check) == "$(changed_tasks first)" ]] ||
  fail "check mode reported other changes than the run made:"$'\n'"$(diff <(changed_tasks check) <(changed_tasks first))"
# Host 3 stopped at the look, before its key file changed.
cmp -s "$work/host3/etc/pwcode/key" "$work/old.key" || fail "first run: host3 lost its old key"
[[ ! -e $work/host3/etc/pwcode/key.old ]] || fail "first run: host3 made a key.old"
pwcode scan -r -k "$work/old.key" "$work/host3/etc/app" >/dev/null || fail "first run: host3 files changed"

readme_run second "$run_line"
for h in host1 host2 host4 host5; do
  [[ $(recap second $h changed) == 0 && $(recap second $h failed) == 0 ]] || fail "second run changed $h"
done
[[ $(recap second host3 changed) == 0 && $(recap second host3 failed) == 1 ]] || fail "second run: host3"
fleet second '.files_changed == 0 and (.hosts_failed | keys) == ["host3"]'

# Retiring host 5's old key with its application's path added: its text
# there is still under the old key, so nothing changes, and it says where.
starts_begin retire-refused 5
playbook retire-refused -l host5 -e pwcode_retire_old_key=true -e @paths-added.json
starts_end retire-refused 5
[[ $status -eq 2 ]] || fail "retiring host5 with a text under the old key: status $status, not 2"
grep -qF "in $work/host5/opt/app/app.ini; the old key stays" "$work/retire-refused.out" ||
  fail "retiring host5: no message naming the file under the old key"
cmp -s "$work/host5/etc/pwcode/key" <(ring "$work/old.key") || fail "retiring host5: its key file changed"
cmp -s "$work/host5/etc/pwcode/key.old" "$work/old.key" || fail "retiring host5: its key.old changed"
fleet retire-refused '(.hosts_failed | keys) == ["host5"] and .old_key_kept == ["host5"] and .texts_under_older_keys == 1'

# Host 3 finished without strict mode (the run left alone, every text to the
# new key), and host 5 with its application's path added.
starts_begin finish 3 5
playbook finish -l host3,host5 -e pwcode_strict=false -e @paths-added.json
starts_end finish 3 5
[[ $status -eq 0 && $(recap finish host3 changed) -gt 0 && $(recap finish host5 changed) -gt 0 ]] ||
  fail "finishing host3 and host5: status $status"
cmp -s "$work/host3/etc/pwcode/key" <(ring "$work/old.key") || fail "finishing host3: not the ring"
pwcode scan -r -k "$work/new.key" "$work/host3/etc/app" "$work/host5/opt/app" >/dev/null ||
  fail "finishing host3 and host5: a text not under the new key"
fleet finish '.hosts_failed == {} and .runs_left_alone == 1 and .texts_under_older_keys == 0'

# The README's retiring run, on every host: host 3's run that no key
# decodes keeps its old key (scan --strict); the others get the new key
# alone, and key.old is gone.
starts_begin retire 1 2 3 4 5
readme_run retire "$retire_line"
starts_end retire 1 2 3 4 5
[[ $status -eq 2 ]] || fail "retiring: status $status, not 2 (host3 refusing)"
for h in host1 host2 host4 host5; do
  [[ $(recap retire $h failed) == 0 ]] || fail "retiring: $h failed"
  cmp -s "$work/$h/etc/pwcode/key" "$work/new.key" || fail "retiring: $h does not have the new key alone"
  [[ $(ls -A "$work/$h/etc/pwcode") == key ]] || fail "retiring: $h has more than its key file in its key directory"
  [[ $(stat -c %a "$work/$h/etc/pwcode/key") == 640 ]] || fail "retiring: $h key mode"
done
cmp -s "$work/host3/etc/pwcode/key" <(ring "$work/old.key") || fail "retiring: host3's ring changed"
cmp -s "$work/host3/etc/pwcode/key.old" "$work/old.key" || fail "retiring: host3's key.old went"
fleet retire '(.hosts_failed | keys) == ["host3"] and .old_key_kept == ["host3"]'
(cd "$work" && eval "$(readme_line '^rm ')") || fail "the README's rm new.key"
[[ ! -e $work/new.key ]] || fail "the README's rm new.key left it"

# pwcode's JSON, on a tree with texts under two keys, decoys (one that some
# key could have made, one that none could) and a baseline, and file names
# with a tab and a line end, or a byte that is not UTF-8.
step "scan and rekey --json"
fx=$work/fixture
mkdir -p "$fx/sub"
tab_name=$'tab\there\nand line.conf' bad_name=$'bad\xff.conf'
enc_new() { printf '%s' "$1" | pwcode encode -k "$work/new.key.kept"; }
printf 'a=%s\nb=%s\nstamp=20261214224215123456\nacct=12345678901234567890\n' "$(enc "${passwords[0]}")" \
  "$(enc_new "${passwords[1]}")" >"$fx/app.conf"
printf 'c=%s\n' "$(enc "${passwords[2]}")" >"$fx/sub/$tab_name"
printf 'd=%s\n' "$(enc_new "${passwords[3]}")" >"$fx/sub/$bad_name"
json() {  # label, then pwcode's arguments: its objects in $work/json.LABEL, its status in $status
  local label=$1
  shift
  status=0
  pwcode "$@" >"$work/json.$label" 2>"$work/json.$label.err" || status=$?
  jq -e -s 'length >= 1 and .[-1].type == "summary" and all(.[:-1][]; .type == "finding")' "$work/json.$label" \
    >/dev/null || fail "json $label: not one object a line, the summary last"
}
expect() {  # label, a jq expression over all the objects as an array
  jq -e -s "$2" "$work/json.$1" >/dev/null || { cat "$work/json.$1" >&2; fail "json $1: does not show: $2"; }
}
hex=$(printf '%s' "$fx/sub/$bad_name" | od -An -tx1 | tr -d ' \n')
json scan scan -r --json -k "$work/new.key.kept" --old-key-file "$work/old.key" "$fx"
[[ $status -eq 1 ]] || fail "json scan: status $status, not 1 (texts under key 2)"
expect scan '.[-1] | .texts_under_key == [2, 2] and .texts_behind == 2 and .runs_left_alone == 1 and .status == 1'
expect scan 'map(select(.kind == "undecodable")) | length == 1 and .[0].line == 3 and .[0].column == 7'
expect scan "map(select(.kind == \"text\" and .key == 2) | .file) | sort == [\"$fx/app.conf\", \"$fx/sub/tab\\there\\nand line.conf\"]"
jq -e -s --arg f "$fx/sub/$tab_name" 'any(.[]; .file == $f and .line == 1 and .column == 3 and .key == 2)' \
  "$work/json.scan" >/dev/null || fail "json scan: the name with a tab and a line end is not exact"
jq -e -s --arg h "$hex" 'any(.[]; .file_hex == $h and .key == 1 and (.file | endswith("bad\ufffd.conf")))' \
  "$work/json.scan" >/dev/null || fail "json scan: the name that is not UTF-8 is not in file_hex"
pwcode scan -r -k "$work/new.key.kept" --old-key-file "$work/old.key" --write-baseline "$work/baseline" "$fx" >/dev/null || true
json check rekey --in-place -r --json --check --diff --strict --baseline "$work/baseline" -k "$work/new.key.kept" \
  --old-key-file "$work/old.key" "$fx"
[[ $status -eq 0 ]] || fail "json check: status $status"
expect check '.[-1] | .check and (.written | not) and .files_changed == 2 and .texts_converted == 2 and .texts_current == 2
  and .runs_in_baseline == 1 and .runs_left_alone == 0'
expect check 'map(select(.action == "would_convert")) | length == 2 and
  all(.[]; (.digits | test("^[0-9]+$")) and (.new_digits | length) == (.digits | length) and .digits != .new_digits)'
expect check 'map(select(.baseline)) | length == 1 and .[0].action == "left_alone"'
json refused rekey --in-place -r --json --strict -k "$work/new.key.kept" --old-key-file "$work/old.key" "$fx"
[[ $status -eq 1 ]] || fail "json refused: status $status, not 1"
expect refused '.[-1] | (.written | not) and .status == 1 and .files_changed == 0 and .runs_left_alone == 1'
expect refused '.[:-1] | length == 1 and .[0].kind == "undecodable" and .[0].action == "left_alone"'
json rekey rekey --in-place -r --json --strict --baseline "$work/baseline" -k "$work/new.key.kept" --old-key-file "$work/old.key" "$fx"
expect rekey '.[-1] | .written and .status == 0 and .texts_converted == 2 and .texts_under_key == [2, 2]'
expect rekey 'map(select(.action == "converted")) | length == 2 and all(.[]; has("digits") | not)'
json after scan -r --json --strict --baseline "$work/baseline" -k "$work/new.key.kept" --old-key-file "$work/old.key" "$fx"
[[ $status -eq 0 ]] || fail "json after: status $status"
expect after '.[-1].texts_under_key == [4, 0] and .[-1].runs_in_baseline == 1'
for f in "$work"/json.*; do
  for secret in "${passwords[@]}" "$old_key" "$new_key"; do
    if grep -qF -- "$secret" "$f"; then fail "a secret appears in $(basename "$f")"; fi
  done
done

step "module and filters"
mkdir -p "$work/module/conf"
cp -p "$work/old.key" "$work/module/"
cp -p "$work/new.key.kept" "$work/module/new.key"
start=$SECONDS
env "${plugins[@]}" ansible-playbook -i localhost, -c local "$tests/module.yml" -vvv \
  -e "work=$work/module" -e "password='${passwords[4]}'" >"$work/module.out" 2>&1 ||
  { cat "$work/module.out"; fail "module.yml"; }
step "module.yml: passed, $((SECONDS - start)) s"

step "filters through the Python module"
# A stand-in for the library's Python module, with its interface, that
# notes each use.
mkdir -p "$work/python/pwcode"
cat >"$work/python/pwcode/__init__.py" <<'PYTHON'
import os
import subprocess


class Error(Exception):
    pass


def version():
    return '1.3.0'


class Key:
    def __init__(self, text):
        self._file = os.path.join(os.environ['PWCODE_STANDIN_DIR'], 'key')
        with open(os.open(self._file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
            f.write(text + '\n')

    @classmethod
    def from_file(cls, path):
        key = cls.__new__(cls)
        key._file = path
        return key

    def _run(self, action, value):
        with open(os.path.join(os.environ['PWCODE_STANDIN_DIR'], 'used'), 'a') as f:
            f.write(action + '\n')
        p = subprocess.run(['pwcode', action, '-k', self._file], input=value, stdout=subprocess.PIPE, check=False)
        if p.returncode != 0:
            raise Error(action)
        return p.stdout[:-1]

    def encode(self, password):
        return self._run('encode', password).decode()

    def decode(self, digits):
        return self._run('decode', digits.encode())
PYTHON
start=$SECONDS
env "${plugins[@]}" PYTHONPATH="$work/python" PWCODE_STANDIN_DIR="$work/python" ansible-playbook -i localhost, -c local \
  "$tests/filters.yml" -e "work=$work/module" -e "password='${passwords[4]}'" >"$work/filters.out" 2>&1 ||
  { cat "$work/filters.out"; fail "filters.yml"; }
[[ $(sort -u "$work/python/used" | paste -sd ' ') == "decode encode" ]] || fail "the filters did not use the Python module"
step "filters.yml: passed, $((SECONDS - start)) s"

# The credential server's playbook, on two local hosts with policies of
# their own: a run without a rule, with rules that are not rules, or with
# rules and the clear switch at once stops before any host is touched,
# with a non-zero status and every policy as it was; emptying the policy
# takes pwcode_credentials_clear=true. The socket's task is left out: it
# would enable a unit on this machine.
step "credential-server.yml"
cred=$work/credentials
mkdir -p "$cred/host1" "$cred/host2"
(umask 077 && printf 'Cr3d-k1\n' >"$cred/key")
for h in host1 host2; do
  printf '# kept\nold.service db /etc/old.digits\n' >"$cred/$h/credentials"
  chmod 644 "$cred/$h/credentials"
  cp -p "$cred/$h/credentials" "$cred/$h/before"
done
printf '[pwcode]\n' >"$cred/inventory"
for h in host1 host2; do
  printf '%s ansible_connection=local pwcode_key_dir=%s\n' "$h" "$cred/$h" >>"$cred/inventory"
done
credential_run() {  # output file, then ansible-playbook's arguments
  local out=$1
  shift
  (cd "$cred" && PWCODE_KEY_FILE=$cred/key ansible-playbook -i inventory "$here/examples/credential-server.yml" \
    --skip-tags socket "$@") >"$out" 2>&1
}
policies_unchanged() {
  local h
  for h in host1 host2; do
    cmp -s "$cred/$h/before" "$cred/$h/credentials" || fail "$1: the policy of $h changed"
  done
}
refusals=(
  "no rules||give pwcode_credential_rules"
  "an empty list|{\"pwcode_credential_rules\": []}|give pwcode_credential_rules"
  "rules and clear|{\"pwcode_credential_rules\": [\"a.service db /etc/a.digits\"], \"pwcode_credentials_clear\": true}|contradict each other"
  "two words|{\"pwcode_credential_rules\": [\"a.service db /etc/a.digits\", \"b.service db\"]}|the rule \\\"b.service db\\\" is not UNIT ID FILE"
  "a comment|{\"pwcode_credential_rules\": [\"#a.service db /etc/a.digits\"]}|the rule \\\"#a.service db /etc/a.digits\\\" is not UNIT ID FILE"
  "a relative FILE|{\"pwcode_credential_rules\": [\"a.service db etc/a.digits\"]}|with FILE an absolute path"
  "a line break|{\"pwcode_credential_rules\": [\"a.service db /etc/a.digits\\nb.service db /etc/b.digits\"]}|must be a list of rules"
  "a string|{\"pwcode_credential_rules\": \"a.service db /etc/a.digits\"}|must be a list of rules"
  "a number|{\"pwcode_credential_rules\": [\"a.service db /etc/a.digits\", 7]}|must be a list of rules"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r name vars message <<<"$case"
  args=()
  [[ -z $vars ]] || args=(-e "$vars")
  status=0
  credential_run "$work/credential-refused.out" "${args[@]}" || status=$?
  ((status != 0)) || { cat "$work/credential-refused.out"; fail "credential-server.yml with $name: status 0"; }
  grep -qF -- "$message" "$work/credential-refused.out" ||
    { cat "$work/credential-refused.out"; fail "credential-server.yml with $name: no word of why"; }
  grep -qF 'nothing was changed' "$work/credential-refused.out" || fail "credential-server.yml with $name"
  # Stopped on the controller: no task reached a host.
  if grep -qE '^(ok|changed): \[host' "$work/credential-refused.out"; then
    cat "$work/credential-refused.out"
    fail "credential-server.yml with $name: a host was touched"
  fi
  policies_unchanged "credential-server.yml with $name"
done
step "credential-server.yml: ${#refusals[@]} refusals, the policies unchanged"
credential_run "$work/credential-check.out" -e pwcode_credentials_clear=true --check ||
  { cat "$work/credential-check.out"; fail "credential-server.yml, clearing in check mode"; }
for h in host1 host2; do
  grep -qE "^$h +: ok=[0-9]+ +changed=1 " "$work/credential-check.out" ||
    { cat "$work/credential-check.out"; fail "credential-server.yml, clearing in check mode: no change on $h"; }
done
policies_unchanged "credential-server.yml, clearing in check mode"
if (($(id -u) == 0)); then
  # The policy is root's: only root writes it as the playbook does.
  credential_run "$work/credential-clear.out" -e pwcode_credentials_clear=true ||
    { cat "$work/credential-clear.out"; fail "credential-server.yml, clearing"; }
  for h in host1 host2; do
    if grep -qv '^#' "$cred/$h/credentials"; then fail "credential-server.yml, clearing: a rule is left on $h"; fi
  done
  credential_run "$work/credential-rule.out" -e '{"pwcode_credential_rules": ["shop@*.service db /etc/shop/db.digits"]}' ||
    { cat "$work/credential-rule.out"; fail "credential-server.yml with a rule"; }
  for h in host1 host2; do
    [[ $(grep -v '^#' "$cred/$h/credentials") == "shop@*.service db /etc/shop/db.digits" ]] ||
      fail "credential-server.yml with a rule: not the policy of $h"
  done
  step "credential-server.yml: cleared on request, then one rule written"
else
  step "credential-server.yml: clearing checked in check mode only (the policy is root's: writing it needs root)"
fi

# Nothing secret anywhere: not a password, not a key text.
for secret in "${passwords[@]}" "$old_key" "$new_key"; do
  for f in "$work"/*.out "$work"/ansible.log; do
    if grep -qF -- "$secret" "$f"; then fail "a secret appears in $(basename "$f")"; fi
  done
done
grep -c 'pwcode_rekey' "$work/ansible.log" >/dev/null || fail "nothing logged"
step "all checks passed"
