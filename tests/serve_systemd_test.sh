#!/bin/bash
# pwcode serve under a real systemd: a user manager (systemd --user) of
# its own, in a mount namespace of its own, runs the shipped socket and
# service units (their paths moved into a scratch directory) and units
# that take a credential from them with LoadCredential=. Shown: a unit
# with a rule gets exactly its password; a unit without one, or whose text
# does not decode, does not start (243/CREDENTIALS) and the server's log
# says why; a rotation with a key ring needs no restart of the server.
#
# Needs root (a mount namespace; systemd's credentials directory is a
# mount); skipped (77) where that or systemd is missing. Nothing outlives
# the test: the manager is stopped, and the namespace goes with it.
#
# usage: serve_systemd_test.sh PWCODE SOURCE_DIR
set -u
program=$1
source_dir=$2
systemd_binary=/lib/systemd/systemd

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root"
[ -x "$systemd_binary" ] || skip "no $systemd_binary"
command -v systemctl >/dev/null || skip "no systemctl"
command -v unshare >/dev/null || skip "no unshare"
unshare -m true 2>/dev/null || skip "no mount namespace here"

if [ "${3:-}" != inner ]; then
    scratch=$(mktemp -d "$PWD/serve-systemd.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    timeout 300 unshare -m --propagation private bash "$0" "$program" "$source_dir" inner "$scratch"
    exit $?
fi

# In the namespace: /run of its own, where systemd --user looks to see
# that systemd runs, and a runtime directory whose mounts (the units'
# credentials) the manager's children can pass back.
scratch=$4
fail() { echo "FAIL: $*"; failed=1; }
failed=0
mount -t tmpfs -o mode=755 tmpfs /run || skip "cannot mount a tmpfs"
mkdir -p /run/systemd/system
# The shipped service has a /tmp of its own (PrivateTmp=yes), in which a
# build tree or a scratch directory under /tmp is not there: both are
# seen under this namespace's /run, wherever they are.
mkdir /run/pwcode-test /run/pwcode-program
mount --bind "$scratch" /run/pwcode-test && mount --bind "$(dirname "$program")" /run/pwcode-program ||
    skip "cannot bind the scratch directory"
scratch=/run/pwcode-test program=/run/pwcode-program/${program##*/}
mkdir -m 700 "$scratch/run"
mount -t tmpfs -o mode=700 tmpfs "$scratch/run" && mount --make-shared "$scratch/run" || skip "cannot mount"
export HOME=$scratch XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config
units=$XDG_CONFIG_HOME/systemd/user
mkdir -p "$units"

timeout 240 "$systemd_binary" --user >"$scratch/manager.log" 2>&1 &
manager=$!
server_pid=
finish() {
    timeout 20 systemctl --user stop pwcode-credentials.socket pwcode-credentials.service >/dev/null 2>&1
    [ -n "$server_pid" ] && [ "$server_pid" != 0 ] && kill "$server_pid" 2>/dev/null
    kill "$manager" 2>/dev/null
    wait "$manager" 2>/dev/null
}
trap finish EXIT
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/systemd/private" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/systemd/private" ] || skip "systemd --user did not start: $(head -c 300 "$scratch/manager.log")"
ctl() { timeout 30 systemctl --user "$@"; }

# The key (a file of root's, 0600), the texts, the policy.
key=$scratch/key
printf 'K3y-7ch\n' >"$key"
chmod 600 "$key"
mkdir "$scratch/etc"
printf 'correct horse battery' | PWCODE_KEY_FILE=$key "$program" encode -o "$scratch/etc/db.digits"
printf '# shop\nuser=shop\ndb_password = "%s"\n' \
    "$(printf 'from the conf' | PWCODE_KEY_FILE=$key "$program" encode)" >"$scratch/etc/app.conf"
printf '12345678901234567890\n' >"$scratch/etc/bad.digits"
cat >"$scratch/credentials" <<EOF
# UNIT          ID   FILE
app@*.service   db   $scratch/etc/db.digits
conf.service    db   $scratch/etc/app.conf   db_password=
bad.service     db   $scratch/etc/bad.digits
EOF
chmod 644 "$scratch/credentials"

# The shipped units, with the socket and the program moved here.
socket=$scratch/credentials.sock
sed "s|/run/pwcode/credentials.sock|$socket|" "$source_dir/systemd/pwcode-credentials.socket" \
    >"$units/pwcode-credentials.socket"
sed "s|^ExecStart=/usr/bin/pwcode serve\$|ExecStart=$program serve --policy $scratch/credentials -k $key\\nStandardError=append:$scratch/serve.log|" \
    "$source_dir/systemd/pwcode-credentials.service" >"$units/pwcode-credentials.service"
grep -q "^ExecStart=$program serve" "$units/pwcode-credentials.service" || fail "the service unit's ExecStart= changed"
for unit in app@ conf norule bad; do
    cat >"$units/$unit.service" <<EOF
[Unit]
Requires=pwcode-credentials.socket
After=pwcode-credentials.socket
[Service]
Type=oneshot
LoadCredential=db:$socket
ExecStart=/bin/sh -c 'cat "\$CREDENTIALS_DIRECTORY/db" > $scratch/got-%n; stat -c %%a "\$CREDENTIALS_DIRECTORY/db" > $scratch/mode-%n'
EOF
done
ctl daemon-reload

# A service whose rule gives it a password gets exactly that.
ctl start pwcode-credentials.socket || fail "the socket unit did not start"
ctl start app@1.service || fail "app@1.service did not start"
[ "$(cat "$scratch/got-app@1.service" 2>/dev/null)" = "correct horse battery" ] ||
    fail "app@1.service's credential is not its password"
[ "$(cat "$scratch/mode-app@1.service" 2>/dev/null)" = 400 ] || fail "the credential's mode is not 0400"
ctl start conf.service || fail "conf.service did not start"
[ "$(cat "$scratch/got-conf.service" 2>/dev/null)" = "from the conf" ] ||
    fail "conf.service's credential is not the value of its line"
server_pid=$(ctl show -p MainPID --value pwcode-credentials.service)

# A refused unit does not start, and the server's line says why.
for unit in norule bad; do
    if ctl start $unit.service 2>/dev/null; then fail "$unit.service started"; fi
    status=$(ctl show -p ExecMainStatus --value $unit.service)
    [ "$status" = 243 ] || fail "$unit.service ended with $status, not 243 (CREDENTIALS)"
    [ ! -e "$scratch/got-$unit.service" ] || fail "$unit.service's program ran"
done
grep -q "unit norule.service, credential db: refused: no rule" "$scratch/serve.log" ||
    fail "no refusal line for norule.service"
grep -q "unit bad.service, credential db: refused: .*above 65535" "$scratch/serve.log" ||
    fail "no refusal line for bad.service"

# A rotation: the ring, the texts rekeyed in place, the old key gone;
# the unit starts every time, and the server is the one it was.
printf 'n3w-K3y\n' >"$scratch/new.key"
chmod 600 "$scratch/new.key"
printf 'n3w-K3y\nK3y-7ch\n' >"$key"
ctl restart app@2.service || fail "app@2.service did not start under the ring"
"$program" rekey --in-place -k "$key" --new-key-file "$scratch/new.key" "$scratch/etc/db.digits" ||
    fail "rekey --in-place failed"
ctl restart app@2.service || fail "app@2.service did not start after the rekey"
printf 'n3w-K3y\n' >"$key"
ctl restart app@2.service || fail "app@2.service did not start under the new key alone"
[ "$(cat "$scratch/got-app@2.service" 2>/dev/null)" = "correct horse battery" ] ||
    fail "app@2.service's credential after the rotation is not its password"
[ "$(ctl show -p MainPID --value pwcode-credentials.service)" = "$server_pid" ] ||
    fail "the server was restarted"

if grep -q "correct horse\|from the conf" "$scratch/serve.log"; then fail "a password in the server's log"; fi
if [ $failed != 0 ]; then
    echo "--- server log"; cat "$scratch/serve.log"
    echo "--- manager log"; tail -20 "$scratch/manager.log"
    exit 1
fi
echo "serve under systemd --user: all passed"
