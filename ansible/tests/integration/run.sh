#!/usr/bin/env bash
# The Ansible collection end to end, on this machine: the example playbook,
# with the README's commands as written, against three local hosts
# (ansible_connection=local, each with its own key directory and
# configuration files), then the module and the filters on their own.
# Usage: run.sh DIR [COLLECTIONS], where DIR holds the pwcode to use, and
# COLLECTIONS is a collections path into which the collection was installed
# (ansible-galaxy collection install -p COLLECTIONS): the test then runs
# that copy, playbooks and plugins. Without it, the collection is the
# directory this script is in.
#
# Checks: check mode changes nothing, leaves nothing of the new key on a
# host even when stopped with SIGTERM, reports as changed the tasks that the
# real run changes, and its diff shows digit texts only; a new key file that
# is missing or that pwcode refuses, and a key file owner, group or
# directory that is missing, stop a host with a message that says why,
# before anything is written;
# the first run changes hosts 1 and 2, finishes host 4 (left half way, with
# the ring as its key file) and fails host 3 (strict, a run no key decodes)
# before its key file changes, while the others complete; the second run
# changes nothing; every text on hosts 1, 2 and 4 then decodes under the new
# key alone; a run without strict mode finishes host 3; on every host,
# applications that start in a loop during the first run and the one that
# finishes host 3 (pwcode decode of each text, with the host's key file)
# all get their passwords; no password or key text appears in any output
# or log.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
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
# The playbook names the collection, and finds it only on this path.
if (($# > 1)); then
  ANSIBLE_COLLECTIONS_PATH=$(cd "$2" && pwd)
  here=$ANSIBLE_COLLECTIONS_PATH/ansible_collections/pwcode/rotation
  [[ -f $here/MANIFEST.json ]] || { echo "integration: no installed collection in $2" >&2; exit 1; }
else
  ANSIBLE_COLLECTIONS_PATH=$work/collections
  mkdir -p "$work/collections/ansible_collections/pwcode"
  ln -s "$here" "$work/collections/ansible_collections/pwcode/rotation"
fi
export ANSIBLE_COLLECTIONS_PATH
# module.yml and filters.yml name the plugins without their collection.
plugins=("ANSIBLE_LIBRARY=$here/plugins/modules" "ANSIBLE_FILTER_PLUGINS=$here/plugins/filter")
# The README's commands run in the source tree, beside new.key and the inventory.
ln -s "$here" "$work/ansible"

fail() { echo "integration: FAIL: $*" >&2; exit 1; }
step() { echo "integration: $*"; }

(umask 077 && pwcode keygen -o "$work/old.key" && pwcode keygen -o "$work/new.key")
old_key=$(head -c 7 "$work/old.key")
new_key=$(head -c 7 "$work/new.key")
passwords=("db pass 1" "S3cr3t-mail" "ldap-bind-pw" "t0ken-" "\$3cret, with comma")
enc() { printf '%s' "$1" | pwcode encode -k "$work/old.key"; }

for h in 1 2 3 4 d; do
  d=$work/host$h
  mkdir -p "$d/etc/pwcode" "$d/etc/app/conf.d"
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

# Host d, outside the group, takes the playbook's defaults for the key's
# owner and group.
cat >"$work/inventory" <<INVENTORY
hostd ansible_connection=local pwcode_key_dir=$work/hostd/etc/pwcode pwcode_config_paths='["$work/hostd/etc/app"]'

[pwcode]
$(for h in 1 2 3 4; do
  echo "host$h ansible_connection=local pwcode_key_dir=$work/host$h/etc/pwcode pwcode_config_paths='[\"$work/host$h/etc/app\"]'"
done)

[pwcode:vars]
pwcode_key_owner=$(id -un)
pwcode_key_group=$(id -gn)
INVENTORY

snapshot() {
  # Names, modes, inodes and times of the files; directories by name and mode
  # (check mode's temporary key comes and goes in the key directory).
  (cd "$work" && find host1 host2 host3 host4 hostd \( -type d -printf '%p %m\n' \) -o -printf '%p %m %i %s %T@\n' | sort &&
    find host1 host2 host3 host4 hostd -type f -exec sha256sum {} + | sort) | sha256sum
}
playbook() {  # label, then arguments; output in $work/label.out, status in $status
  local label=$1 start=$SECONDS
  shift
  status=0
  (cd "$work" && ansible-playbook -i inventory ansible/examples/rotate-key.yml -e pwcode_new_key_src=new.key \
    -vvv "$@") >"$work/$label.out" 2>&1 || status=$?
  step "$label: status $status, $((SECONDS - start)) s"
  sed -n '/^PLAY RECAP/,$p' "$work/$label.out"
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
playbook check --check --diff
[[ $(snapshot) == "$before" ]] || fail "check mode changed a file"
[[ $status -eq 2 ]] || fail "check mode: host3 should fail (status 2), got $status"
grep -q -- "-$(enc "${passwords[0]}")" "$work/check.out" || fail "check mode: the diff lacks the old digit text"
grep -q -- "+$(printf '%s' "${passwords[0]}" | pwcode encode -k "$work/new.key")" "$work/check.out" ||
  fail "check mode: the diff lacks the new digit text"
for h in host1 host2 host4; do
  [[ $(recap check $h failed) == 0 && $(recap check $h changed) -gt 0 ]] || fail "check mode: $h"
done
[[ $(recap check host3 failed) == 1 ]] || fail "check mode: host3 did not fail"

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
  if grep -rqF -- "$new_key" "$work"/host[123d] "$work/remote-tmp"; then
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

starts_begin first 1 2 3 4
playbook first --diff
starts_end first 1 2 3 4
[[ $status -eq 2 ]] || fail "first run: status $status, not 2 (host3 failing)"
for h in host1 host2 host4; do
  [[ $(recap first $h failed) == 0 && $(recap first $h changed) -gt 0 ]] || fail "first run: $h"
  cmp -s "$work/$h/etc/pwcode/key" "$work/new.key" || fail "first run: $h does not have the new key alone"
  [[ $(ls -A "$work/$h/etc/pwcode") == key ]] || fail "first run: $h has more than its key file in its key directory"
  [[ $(stat -c %a "$work/$h/etc/pwcode/key") == 640 ]] || fail "first run: $h key mode"
  pwcode scan -r --strict -k "$work/new.key" "$work/$h/etc/app" >/dev/null || fail "first run: $h scan"
  got=$(sed -n 's/^db.password=\([0-9]*\)\r$/\1/p' "$work/$h/etc/app/app.properties" | pwcode decode -k "$work/new.key")
  [[ $got == "${passwords[0]}" ]] || fail "first run: $h password"
done
[[ $(recap first host3 failed) == 1 ]] || fail "first run: host3 did not fail"
grep -qF "Using module file $ANSIBLE_COLLECTIONS_PATH/ansible_collections/pwcode/rotation/plugins/modules/pwcode_rekey.py" \
  "$work/first.out" || fail "first run: the module did not come from the collection on $ANSIBLE_COLLECTIONS_PATH"
[[ $(changed_tasks check) == "$(changed_tasks first)" ]] ||
  fail "check mode reported other changes than the run made:"$'\n'"$(diff <(changed_tasks check) <(changed_tasks first))"
# Host 3 stopped at the look, before its key file changed.
cmp -s "$work/host3/etc/pwcode/key" "$work/old.key" || fail "first run: host3 lost its old key"
pwcode scan -r -k "$work/old.key" "$work/host3/etc/app" >/dev/null || fail "first run: host3 files changed"

playbook second
for h in host1 host2 host4; do
  [[ $(recap second $h changed) == 0 && $(recap second $h failed) == 0 ]] || fail "second run changed $h"
done
[[ $(recap second host3 changed) == 0 && $(recap second host3 failed) == 1 ]] || fail "second run: host3"

# Host 3 finished without strict mode: the run left alone, every text to the
# new key, the old key dropped.
starts_begin finish 3
playbook finish -l host3 -e pwcode_strict=false
starts_end finish 3
[[ $status -eq 0 && $(recap finish host3 changed) -gt 0 ]] || fail "finishing host3: status $status"
cmp -s "$work/host3/etc/pwcode/key" "$work/new.key" || fail "finishing host3: not the new key alone"
pwcode scan -r -k "$work/new.key" "$work/host3/etc/app" >/dev/null || fail "finishing host3: a text not under the new key"

step "module and filters"
mkdir -p "$work/module/conf"
cp "$work/old.key" "$work/new.key" "$work/module/"
start=$SECONDS
env "${plugins[@]}" ansible-playbook -i localhost, -c local "$here/tests/integration/module.yml" -vvv \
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
  "$here/tests/integration/filters.yml" -e "work=$work/module" -e "password='${passwords[4]}'" >"$work/filters.out" 2>&1 ||
  { cat "$work/filters.out"; fail "filters.yml"; }
[[ $(sort -u "$work/python/used" | paste -sd ' ') == "decode encode" ]] || fail "the filters did not use the Python module"
step "filters.yml: passed, $((SECONDS - start)) s"

# Nothing secret anywhere: not a password, not a key text.
for secret in "${passwords[@]}" "$old_key" "$new_key"; do
  for f in "$work"/*.out "$work"/ansible.log; do
    if grep -qF -- "$secret" "$f"; then fail "a secret appears in $(basename "$f")"; fi
  done
done
grep -c 'pwcode_rekey' "$work/ansible.log" >/dev/null || fail "nothing logged"
step "all checks passed"
