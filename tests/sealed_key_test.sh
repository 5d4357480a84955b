#!/bin/bash
# SPDX-License-Identifier: MIT
# Key files sealed to the machine, with the real systemd-creds, on two
# machines: each a mount namespace whose /etc, /usr, /var, /srv and /tmp
# are overlays on a tmpfs and whose /run is a tmpfs, so that each has a
# host key of its own in /var/lib/systemd/credential.secret (the host's
# own is set aside, never read, never made).
#
# (and /root, where the README's rotation keeps the new key in clear).
# Machine A (the program installed as /usr/bin/pwcode, its key sealed in
# /etc/pwcode/key): decode, encode, rekey --in-place (also to a sealed
# --new-key-file), scan, exec --file, the library as root, and the
# credential server under a real systemd (a user manager of the
# namespace's own, the shipped units) all work; a user that is not root,
# and a machine without systemd-creds, are refused with status 3 and say
# why, while a clear key works there as before; the README's rotation
# with a sealed key runs while applications start in a loop, and not one
# start fails; then no file that A wrote anywhere holds the key text.
# Machine B gets A's /etc whole: every command fails with status 3 and the
# message for "sealed to another machine", no password comes out and no
# file changes.
#
# Needs root and /usr/bin/systemd-creds; skipped (77) without them.
# usage: sealed_key_test.sh PWCODE SOURCE_DIR [PYTHON_MODULE_DIR]
set -u
program=$(realpath "$1")
source_dir=$(realpath "$2")
python_dir=${3:+$(realpath "$3")}

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root"
[ -x /usr/bin/systemd-creds ] || skip "no /usr/bin/systemd-creds"
unshare -m true 2>/dev/null || skip "no mount namespace here"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# machine NAME COMMAND...: COMMAND in a machine of its own (above).
machine() {
    local name=$1
    shift
    unshare -m --propagation private bash -c '
        set -u
        scratch=$(mktemp -d "$outside/machine.XXXXXX")
        mount -t tmpfs -o mode=0700 machine "$scratch"
        # The test directory may be under one of the directories overlaid
        # below (a build under /tmp or /root), which then hide it and the
        # machine'"'"'s writes: both are reached through descriptors held
        # open, and the test directory is mounted at its name again.
        exec 8<"$scratch" 9<"$outside"
        for dir in /etc /usr /var /srv /tmp /root; do
            mkdir -p "/proc/self/fd/8/upper$dir" "/proc/self/fd/8/work$dir"
            mount -t overlay overlay \
                -o "lowerdir=$dir,upperdir=/proc/self/fd/8/upper$dir,workdir=/proc/self/fd/8/work$dir" "$dir" || exit 70
        done
        mount -t tmpfs -o mode=0755 run /run
        mount --no-canonicalize --rbind /proc/self/fd/9 "$outside" || exit 70
        exec 8<&- 9<&-
        # A host key of this machine alone.
        rm -f /var/lib/systemd/credential.secret
        export MACHINE_WRITES=$scratch
        status=0
        "$@" || status=$?
        cd /
        umount -l "$outside" /etc /usr /var /srv /tmp /root /run 2>/dev/null
        exit "$status"' "$name" "$@"
}

outside=$(mktemp -d "$PWD/sealed-key.XXXXXX")
trap 'rm -rf "$outside"' EXIT
export program source_dir python_dir outside

# What A and B share: the test's helpers, run inside each machine.
cat >"$outside/common.sh" <<'EOF'
set -u
failed=0
fail() { echo "FAIL [$machine]: $*"; failed=1; }
# run EXPECTED_STATUS COMMAND...: stdout to $out, stderr to $err.
run() {
    local want=$1
    shift
    "$@" >"$out" 2>"$err"
    local got=$?
    [ "$got" = "$want" ] || fail "$* : status $got, not $want; $(head -c 400 "$err")"
}
out=/run/out err=/run/err
EOF

# ---- Machine A ----------------------------------------------------------
cat >"$outside/a.sh" <<'EOF'
source "$outside/common.sh"
machine=A
cp "$program" /usr/bin/pwcode
install -d -m 750 /etc/pwcode /etc/app /srv/app/conf
pwcode keygen --sealed --with-key=host -o /etc/pwcode/key || fail "keygen --sealed"
head -c 64 /etc/pwcode/key | grep -q '^[A-Za-z0-9+/=]*$' || fail "the sealed key file is not systemd-creds' text"
# The key in clear, in this shell's memory only: what the files must not hold.
key=$(systemd-creds decrypt --name=pwcode-key /etc/pwcode/key - 2>/dev/null)
[ "${#key}" = 7 ] || fail "the sealed key does not unseal to a key text"

enc() { printf '%s' "$1" | pwcode encode; }
printf 'db.url=jdbc:postgresql://db/app\ndb.password=%s\n' "$(enc 'db pass 1')" >/etc/app/app.properties
printf '[db]\npassword = %s\n' "$(enc 'ini pass 2')" >/srv/app/conf/db.ini
enc 'digits 3' >/etc/app/db.digits

# Each route to a key file, the installation's first.
digits=$(cat /etc/app/db.digits)
for setting in "" "-k /etc/pwcode/key" "PWCODE_KEY_FILE=/etc/pwcode/key"; do
    case $setting in
    PWCODE_KEY_FILE=*) run 0 env "$setting" pwcode decode "$digits" ;;
    *) run 0 pwcode decode $setting "$digits" ;;
    esac
    [ "$(cat "$out")" = "digits 3" ] || fail "decode with the sealed key ($setting) gave another password"
done
run 0 pwcode scan -r --strict /etc/app /srv/app/conf
grep -q 'db.digits' "$out" || fail "scan does not list the text of db.digits"
run 0 pwcode exec --file CONF=/etc/app/app.properties -- cat '{CONF}'
grep -q '^db.password=db pass 1$' "$out" || fail "exec --file did not decode under the sealed key"

# rekey --in-place to a sealed new key, and back: a sealed --new-key-file
# and a sealed -k ring.
pwcode keygen --sealed --with-key=host -o /etc/pwcode/next || fail "keygen --sealed next"
run 0 pwcode rekey --in-place -r --strict --new-key-file /etc/pwcode/next /etc/app /srv/app/conf
run 1 pwcode decode "$(cat /etc/app/db.digits)"
run 0 pwcode decode -k /etc/pwcode/next "$(cat /etc/app/db.digits)"
[ "$(cat "$out")" = "digits 3" ] || fail "the text rekeyed to the sealed new key"
pwcode seal --with-key=host /etc/pwcode/next /etc/pwcode/key -o /etc/pwcode/both || fail "seal of two sealed files"
run 0 pwcode rekey --in-place -r --strict -k /etc/pwcode/both --new-key-file /etc/pwcode/key /etc/app /srv/app/conf
run 0 pwcode scan -r --strict /etc/app /srv/app/conf
rm /etc/pwcode/next /etc/pwcode/both

# The library, as root, reads the sealed installation's key file.
if [ -n "$python_dir" ]; then
    run 0 env PYTHONPATH="$python_dir" PWCODE_KEY_FILE=/etc/pwcode/key /usr/bin/python3 -c \
        'import pwcode, sys; sys.stdout.write(pwcode.Key.load().decode(sys.argv[1]).decode())' "$digits"
    [ "$(cat "$out")" = "digits 3" ] || fail "the library as root did not read the sealed key"
fi

# Not root: a clear refusal, status 3, saying so; the library's status.
install -d -m 755 /tmp/user
install -m 640 -g 65534 /etc/pwcode/key /tmp/user/key
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
run 3 as_user pwcode decode -k /tmp/user/key "$digits"
grep -q 'only root may unseal it' "$err" || fail "not root: $(cat "$err")"
[ -s "$out" ] && fail "not root: something came out"
if [ -n "$python_dir" ]; then
    mkdir /tmp/user/py && cp -r "$python_dir/pwcode" /tmp/user/py/
    library=$(sed -n 's/^LIBRARY = "\(.*\)"$/\1/p' "$python_dir/pwcode/_location.py")
    cp "$library" /tmp/user/py/libpwcode.so
    printf 'LIBRARY = "/tmp/user/py/libpwcode.so"\n' >/tmp/user/py/pwcode/_location.py
    chmod -R a+rX /tmp/user/py
    run 0 as_user env PYTHONPATH=/tmp/user/py PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import pwcode
try:
    pwcode.Key.load("/tmp/user/key")
except pwcode.KeyFileError as e:
    assert e.status == pwcode.E_SEALED, e.status
    print("refused")'
    [ "$(cat "$out")" = refused ] || fail "the library did not refuse a non-root caller with E_SEALED: $(cat "$out" "$err")"
fi

# No systemd-creds: the sealed file refused, saying so; the clear route
# as ever.
printf '%s\n' "$key" >/tmp/clear-key-for-the-check
chmod 600 /tmp/clear-key-for-the-check
clear_digits=$(printf 'clear' | pwcode encode -k /tmp/clear-key-for-the-check)
unshare -m bash -c '
    mount -t tmpfs -o mode=0755 none /usr/bin
    "$0" decode -k /etc/pwcode/key "$1" >/run/no-tool.out 2>/run/no-tool.err
    echo $? >/run/no-tool.status
    "$0" decode -k /tmp/clear-key-for-the-check "$2" >/run/clear.out 2>&1
    echo $? >/run/clear.status' "$program" "$digits" "$clear_digits"
[ "$(cat /run/no-tool.status)" = 3 ] || fail "without systemd-creds: status $(cat /run/no-tool.status)"
grep -q 'systemd-creds is not installed here' /run/no-tool.err || fail "without systemd-creds: $(cat /run/no-tool.err)"
[ -s /run/no-tool.out ] && fail "without systemd-creds: something came out"
[ "$(cat /run/clear.status) $(cat /run/clear.out)" = "0 clear" ] || fail "without systemd-creds, clear key: $(cat /run/clear.out)"
rm /tmp/clear-key-for-the-check

# The README's rotation with a sealed key, as it stands there, while
# applications start in a loop; each start decodes its file's text with
# the installation's key file.
block=$(awk '/^### On one machine, with a sealed key$/ { on = 1 } on && /^```sh$/ { b = 1; next }
             b && /^```$/ { exit } b { print }' "$source_dir/README.md")
[ -n "$block" ] || fail "no sh block after '### On one machine, with a sealed key' in the README"
starts=/run/starts
: >"$starts"
(
    end=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$end" ] && [ ! -e /run/stop ]; do
        a=$(sed -n 's/^db\.password=\([0-9]*\)$/\1/p' /etc/app/app.properties)
        b=$(sed -n 's/^password = \([0-9]*\)$/\1/p' /srv/app/conf/db.ini)
        ok=0
        [ "$(pwcode decode "$a" 2>/dev/null)" = "db pass 1" ] && [ "$(pwcode decode "$b" 2>/dev/null)" = "ini pass 2" ] || ok=1
        echo "$ok" >>"$starts"
    done
) &
loop=$!
# Each start unseals the key twice (some 0.15 s each): a few before the
# first step, and a few after the last.
wait_starts() {
    local until=$(($(wc -l <"$starts") + $1)) i
    for i in $(seq 200); do
        [ "$(wc -l <"$starts")" -ge "$until" ] && return
        sleep 0.1
    done
}
wait_starts 3
before=$(wc -l <"$starts")
old_key=$key first_key=$key
(
    set -e
    cd /etc/pwcode
    while IFS= read -r line; do
        eval "$line" || { echo "FAIL [A]: README line failed: $line"; exit 1; }
    done <<<"$block"
) >/run/rotation.log 2>&1 || fail "the README's sealed rotation: $(tail -5 /run/rotation.log)"
during=$(($(wc -l <"$starts") - before))
wait_starts 3
touch /run/stop
wait "$loop"
total=$(wc -l <"$starts")
failures=$(grep -c 1 "$starts")
echo "A: rotation with a sealed key: $total starts ($during during the README's lines), $failures failed"
[ "$during" -ge 3 ] || fail "too few starts during the rotation: $during"
[ "$failures" = 0 ] || fail "$failures of $total starts failed during the rotation"
key=$(systemd-creds decrypt --name=pwcode-key /etc/pwcode/key - 2>/dev/null)
[ "$key" != "$old_key" ] && [ "${#key}" = 7 ] || fail "the rotation did not leave a new sealed key"
[ -e /etc/pwcode/key.old ] && fail "key.old was not retired"

# The credential server under a real systemd: the shipped units, with
# the drop-in the README gives for LoadCredentialEncrypted=.
bash "$outside/serve.sh" "$key" || fail "the credential server with a sealed key"

# What B gets: A's /etc, whole.
cp -a "$MACHINE_WRITES/upper/etc" "$outside/etc-of-a"

# The collection's module pwcode_key_file keeps a sealed key file sealed:
# the ring, then the new key alone (its arguments, the controller's side,
# outside the machine).
if /usr/bin/python3 -c 'import ansible.module_utils.basic' 2>/dev/null; then
    module=$source_dir/ansible/plugins/modules/pwcode_key_file.py
    third=$(pwcode keygen)
    module_args() {  # a key text may hold '"' or '\': JSON made by a JSON writer
        NEW_KEY=$third STATE=$1 /usr/bin/python3 -c 'import json, os; print(json.dumps({"ANSIBLE_MODULE_ARGS": {
            "path": "/etc/pwcode/key", "new_key": os.environ["NEW_KEY"], "group": "root", "mode": "0600",
            "state": os.environ["STATE"]}}))' >"$outside/args.json"
    }
    module_args ring
    run 0 /usr/bin/python3 "$module" "$outside/args.json"
    grep -q '"changed": true, "keys": 2' "$out" || fail "pwcode_key_file ring: $(cat "$out")"
    [ "$(systemd-creds decrypt --name=pwcode-key /etc/pwcode/key - 2>/dev/null | tr '\n' ' ')" = "$third $key " ] ||
        fail "pwcode_key_file did not seal the ring"
    cmp -s /etc/pwcode/key.old <(cat "$outside/etc-of-a/pwcode/key") || fail "key.old is not the sealed key as it was"
    module_args retired
    run 0 /usr/bin/python3 "$module" "$outside/args.json"
    [ "$(systemd-creds decrypt --name=pwcode-key /etc/pwcode/key - 2>/dev/null)" = "$third" ] ||
        fail "pwcode_key_file did not seal the new key alone"
    rm "$outside/args.json"
    echo "A: pwcode_key_file rotated a sealed key file (ring, retired), sealed throughout"
    old_key=$key key=$third
    # B gets the /etc of before: the key file A's texts are under.
    cp "$outside/etc-of-a/pwcode/key" /etc/pwcode/key
else
    echo "A: pwcode_key_file not run: no ansible-core for /usr/bin/python3 (bash .ci/install-deps)"
fi

# No file that A wrote holds either key in clear.
written=("$MACHINE_WRITES"/upper/etc "$MACHINE_WRITES"/upper/var "$MACHINE_WRITES"/upper/tmp
    "$MACHINE_WRITES"/upper/srv "$MACHINE_WRITES"/upper/root /run)
searched=$(find "${written[@]}" -xdev -type f | wc -l)
for k in "$first_key" "$old_key" "$key"; do
    found=$(grep -rlF -- "$k" "${written[@]}" 2>/dev/null)
    [ -z "$found" ] || fail "the key text is in clear in: $found"
done
echo "A: $searched files written under /etc, /var, /tmp, /srv, /root and /run searched for the key texts"

exit "$failed"
EOF

# ---- The credential server on A ----------------------------------------
cat >"$outside/serve.sh" <<'EOF'
source "$outside/common.sh"
machine=A-serve
key=$1
# A user manager of root's beside another one in the same control group
# (the suite's serve test, another run of the suite) would stop the
# other's units: both wait for the same lock, a flock on that group.
group=$(findmnt -n -t cgroup2 -o TARGET 2>/dev/null | head -1)$(sed -n 's/^0:://p' /proc/self/cgroup)
if [ -d "$group" ] && exec {guard}<"$group"; then
    flock -w 200 "$guard" || { echo "FAIL [A]: another run held $group for 200 s"; exit 1; }
fi
systemd_binary=/lib/systemd/systemd
[ -x "$systemd_binary" ] || { echo "FAIL [A]: no $systemd_binary"; exit 1; }
mkdir -p /run/systemd/system
scratch=/run/serve
shared=/run/serve-run
mkdir -m 711 "$scratch" "$shared"
mount -t tmpfs -o mode=711 tmpfs "$shared" && mount --make-shared "$shared"
export HOME=$scratch XDG_RUNTIME_DIR=$shared XDG_CONFIG_HOME=$scratch/config
units=$XDG_CONFIG_HOME/systemd/user
mkdir -p "$units/pwcode-credentials.service.d"
timeout 120 "$systemd_binary" --user >"$scratch/manager.log" 2>&1 &
manager=$!
trap 'timeout 20 systemctl --user stop pwcode-credentials.socket pwcode-credentials.service >/dev/null 2>&1; kill $manager; wait $manager' EXIT
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/systemd/private" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/systemd/private" ] || { echo "FAIL [A]: no user manager"; exit 1; }
printf 'app.service db /etc/app/db.digits\n' >/etc/pwcode/credentials
socket=$scratch/credentials.sock
sed "s|/run/pwcode/credentials.sock|$socket|" "$source_dir/systemd/pwcode-credentials.socket" \
    >"$units/pwcode-credentials.socket"
cp "$source_dir/systemd/pwcode-credentials.service" "$units/"
# The drop-in of the README's "Key at rest", as it stands there.
awk '/^## Key at rest/ { on = 1 } on && /^```ini$/ { b = 1; next } b && /^```$/ { exit } b { print }' \
    "$source_dir/README.md" >"$units/pwcode-credentials.service.d/sealed.conf"
grep -q '^LoadCredentialEncrypted=pwcode-key:/etc/pwcode/key$' "$units/pwcode-credentials.service.d/sealed.conf" ||
    fail "the README's drop-in changed"
printf '[Service]\nStandardError=append:%s/serve.log\n' "$scratch" >"$units/pwcode-credentials.service.d/log.conf"
cat >"$units/app.service" <<UNIT
[Unit]
Requires=pwcode-credentials.socket
After=pwcode-credentials.socket
[Service]
Type=oneshot
LoadCredential=db:$socket
ExecStart=/bin/sh -c 'cat "\$CREDENTIALS_DIRECTORY/db" > $scratch/got'
UNIT
ctl() { timeout 30 systemctl --user "$@"; }
ctl daemon-reload
ctl start pwcode-credentials.socket || fail "the socket does not start"
starts=0
for i in 1 2 3; do
    rm -f "$scratch/got"
    ctl start app.service || fail "app.service did not start with its credential ($i)"
    [ "$(cat "$scratch/got" 2>/dev/null)" = "digits 3" ] || fail "app.service got another password"
    starts=$((starts + 1))
done
echo "A: the credential server with a sealed key, LoadCredentialEncrypted=: $starts starts of a unit, $(grep -c . "$scratch/serve.log" 2>/dev/null) log lines"
# The server unsealed the key file itself.
grep -q 'the sealed key file /etc/pwcode/key' "$scratch/serve.log" ||
    fail "the server's log does not name the sealed key: $(head -c 300 "$scratch/serve.log")"
# Where it cannot (here: no systemd-creds in its sandbox), it takes the
# key that systemd unsealed for it at its start.
printf '[Service]\nBindReadOnlyPaths=/dev/null:/usr/bin/systemd-creds\n' >"$units/pwcode-credentials.service.d/no-tool.conf"
ctl daemon-reload
ctl restart pwcode-credentials.service || fail "the server does not restart: $(ctl status pwcode-credentials.service 2>&1 | tail -5)"
rm -f "$scratch/got"
ctl start app.service || fail "app.service did not start with the key from LoadCredentialEncrypted="
[ "$(cat "$scratch/got" 2>/dev/null)" = "digits 3" ] || fail "app.service got another password (credential)"
grep -q "/pwcode-key (-k)" "$scratch/serve.log" ||
    fail "the server did not take the key from its credential: $(tail -c 1500 "$scratch/serve.log")"
exit "$failed"
EOF

# ---- Machine B ----------------------------------------------------------
cat >"$outside/b.sh" <<'EOF'
source "$outside/common.sh"
machine=B
cp "$program" /usr/bin/pwcode
systemd-creds setup >/dev/null 2>&1 || fail "no host key on B"
cp -a "$outside/etc-of-a/." /etc/
mkdir -p /srv/app/conf
printf '[db]\npassword = %s\n' "$(sed -n 's/^db\.password=\([0-9]*\)$/\1/p' /etc/app/app.properties)" >/srv/app/conf/db.ini
sums=$(sha256sum /etc/app/* /srv/app/conf/db.ini)
digits=$(cat /etc/app/db.digits)
other="sealed to another machine"
commands=0
while IFS= read -r line; do
    [ -z "$line" ] && continue
    commands=$((commands + 1))
    run 3 bash -c "$line"
    grep -q "$other" "$err" || fail "$line: $(cat "$err")"
    grep -q . "$out" && fail "$line: something came out: $(head -c 100 "$out")"
done <<LINES
pwcode decode $digits
pwcode decode -k /etc/pwcode/key $digits
PWCODE_KEY_FILE=/etc/pwcode/key pwcode decode $digits
printf x | pwcode encode
pwcode rekey --in-place -r /etc/app /srv/app/conf
pwcode rekey --in-place -r -k /etc/pwcode/key --new-key-file /etc/pwcode/key /etc/app
pwcode scan -r /etc/app /srv/app/conf
pwcode exec --file CONF=/etc/app/app.properties -- cat {CONF}
pwcode seal /etc/pwcode/key
LINES
if [ -n "$python_dir" ]; then
    run 0 env PYTHONPATH="$python_dir" PWCODE_KEY_FILE=/etc/pwcode/key /usr/bin/python3 -c '
import pwcode
try:
    pwcode.Key.load()
except pwcode.KeyFileError as e:
    assert e.status == pwcode.E_SEALED, e.status
    print("refused")'
    [ "$(cat "$out")" = refused ] || fail "the library on B: $(cat "$out" "$err")"
    commands=$((commands + 1))
fi
[ "$sums" = "$(sha256sum /etc/app/* /srv/app/conf/db.ini)" ] || fail "a file changed on B"
echo "B: $commands commands refused with status 3, \"$other\", nothing out, no file changed"
exit "$failed"
EOF

machine A bash "$outside/a.sh" || fail "machine A"
[ -d "$outside/etc-of-a" ] || { echo "FAIL: A left no /etc"; exit 1; }
machine B bash "$outside/b.sh" || fail "machine B"
[ "$failed" = 0 ] && echo "sealed key files: passed"
exit "$failed"
