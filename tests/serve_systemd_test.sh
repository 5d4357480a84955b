#!/bin/bash
# SPDX-License-Identifier: MIT
# pwcode serve under a real systemd: a user manager (systemd --user) of
# its own, in a mount namespace of its own, runs the shipped socket and
# service units (their paths moved into a scratch directory) and units
# that take a credential from them with LoadCredential=. Shown: a unit
# with a rule gets exactly its password; a unit without one, or whose text
# does not decode, does not start (243/CREDENTIALS) and the server's log
# says why (systemctl status shows 243/CREDENTIALS); a rotation with a key
# ring needs no restart of the server, and fails no start of a unit that
# restarts in a loop the whole time; a unit whose account (uid 65534)
# cannot read the key logs in to a real PostgreSQL server with the
# password from its credential; a service under pwcode exec --file, as
# the example unit runs it (Type=notify, exec --reload), is given the new
# password by a reload, a reload of a damaged text fails with the reason
# in the unit's status, a reload asked while it starts waits for it; it
# gets one TERM when it is stopped, and its end by that TERM is a clean
# stop.
#
# Needs root (a mount namespace; systemd's credentials directory is a
# mount); skipped (77) where that or systemd is missing, or PostgreSQL
# (after every other check has passed). Nothing outlives the test: the
# manager is stopped, and the namespace goes with it; the PostgreSQL
# server (uid 65534's, on 127.0.0.1, in a scratch directory under /tmp)
# is stopped, and is sent SIGQUIT should the test's shell die first.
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
    # A user manager runs its units in control groups below its own: two
    # of root's in one group (another run of the suite beside this one)
    # would stop each other's units. So a run waits, a bounded time, for
    # the other's end; the lock is a flock on that group's directory, which
    # names what it guards and creates nothing.
    group=$(findmnt -n -t cgroup2 -o TARGET 2>/dev/null | head -1)$(sed -n 's/^0:://p' /proc/self/cgroup)
    if [ -d "$group" ] && exec {guard}<"$group"; then
        flock -w 200 "$guard" || { echo "FAIL: another run held $group for 200 s"; exit 1; }
    fi
    scratch=$(mktemp -d "$PWD/serve-systemd.XXXXXX")
    # uid 65534's: its database cluster and what its unit writes.
    shared=$(mktemp -d /tmp/pwcode-serve-systemd.XXXXXX)
    trap 'rm -rf "$scratch" "$shared"' EXIT
    chown 65534:65534 "$shared"
    timeout 300 unshare -m --propagation private bash "$0" "$program" "$source_dir" inner "$scratch" "$shared"
    exit $?
fi

# In the namespace: /run of its own, where systemd --user looks to see
# that systemd runs, and a runtime directory whose mounts (the units'
# credentials) the manager's children can pass back, where a unit of
# uid 65534 reaches its own (the build tree may be in a home of mode 0700).
scratch=$4
shared=$5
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
mkdir -m 711 "$shared/run"
mount -t tmpfs -o mode=711 tmpfs "$shared/run" && mount --make-shared "$shared/run" || skip "cannot mount"
export HOME=$scratch XDG_RUNTIME_DIR=$shared/run XDG_CONFIG_HOME=$scratch/config
units=$XDG_CONFIG_HOME/systemd/user
mkdir -p "$units"

timeout 240 "$systemd_binary" --user >"$scratch/manager.log" 2>&1 &
manager=$!
server_pid=
loop=
postmaster=
finish() {
    [ -n "$loop" ] && kill "$loop" 2>/dev/null
    [ -n "$postmaster" ] && kill -INT "$postmaster" 2>/dev/null && timeout 30 tail --pid="$postmaster" -f /dev/null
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
if [ ! -S "$XDG_RUNTIME_DIR/systemd/private" ]; then
    # Why, in its own words where it left any (in a container: often no
    # control group it may write, or no D-Bus).
    if kill -0 "$manager" 2>/dev/null; then
        why="no socket at $XDG_RUNTIME_DIR/systemd/private after 10 s"
    else
        wait "$manager"
        why="$systemd_binary --user exited with status $?"
    fi
    said=$(grep -v '^$' "$scratch/manager.log" | tail -5 | head -c 600)
    skip "systemd --user did not start: $why; ${said:-it wrote nothing}"
fi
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
loop.service    db   $scratch/etc/loop.ini   password=
pg.service      db   $scratch/etc/pg.digits
EOF
chmod 644 "$scratch/credentials"

# The shipped units, with the socket and the program moved here.
socket=$scratch/credentials.sock
sed "s|/run/pwcode/credentials.sock|$socket|" "$source_dir/systemd/pwcode-credentials.socket" \
    >"$units/pwcode-credentials.socket"
sed "s|^ExecStart=/usr/bin/pwcode serve\$|ExecStart=$program serve --policy $scratch/credentials -k $key\\nStandardError=append:$scratch/serve.log|" \
    "$source_dir/systemd/pwcode-credentials.service" >"$units/pwcode-credentials.service"
# LeakSanitizer (the sanitized build's) cannot work in a process that
# strace holds, as the server is below while it stops: the leaks of the
# server are checked by the serve tests that trace nothing.
mkdir -p "$units/pwcode-credentials.service.d"
printf '[Service]\nEnvironment=ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0\n' \
    >"$units/pwcode-credentials.service.d/sanitizer.conf"
grep -q "^ExecStart=$program serve" "$units/pwcode-credentials.service" || fail "the service unit's ExecStart= changed"
# A unit NAME.service that takes the credential db from the server (and
# may be restarted as often as a test likes); the rest of its [Service]
# section on standard input.
credential_unit() {
    {
        printf '[Unit]\nRequires=pwcode-credentials.socket\nAfter=pwcode-credentials.socket\nStartLimitIntervalSec=0\n'
        printf '[Service]\nType=oneshot\nLoadCredential=db:%s\n' "$socket"
        cat
    } >"$units/$1.service"
}
for unit in app@ conf norule bad; do
    credential_unit "$unit" <<EOF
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
# As systemctl status shows it, beside the server's line (which goes to
# the journal where there is one; there is none here).
shown=$(SYSTEMD_COLORS=0 ctl status --no-pager --lines=0 norule.service 2>&1)
grep -q "status=243/CREDENTIALS" <<<"$shown" || fail "systemctl status does not show 243/CREDENTIALS: $shown"
grep -E "Active:|Process:|Main PID:" <<<"$shown" | sed 's/^ */status: /'
grep "unit norule.service" "$scratch/serve.log" | sed "s|$scratch|SCRATCH|g; s/^/server: /"

# The server's line in the journal of the unit that asked: a journald of
# this namespace's own (volatile, in its /run; not reading the kernel's
# messages, its own on standard error), and journalctl and systemctl
# status reading it as an administrator would.
journal_of_the_asking_unit() {
    local journald=/lib/systemd/systemd-journald
    if [ ! -x "$journald" ]; then
        echo "journal: no $journald, not shown"
        return
    fi
    mkdir -p /run/systemd/journald.conf.d
    printf '[Journal]\nStorage=volatile\nReadKMsg=no\nAudit=no\nForwardToSyslog=no\nForwardToKMsg=no\nForwardToConsole=no\nForwardToWall=no\n' \
        >/run/systemd/journald.conf.d/test.conf
    SYSTEMD_LOG_TARGET=console "$journald" >"$scratch/journald.log" 2>&1 &
    local jd=$!
    for _ in $(seq 100); do
        [ -S /run/systemd/journal/socket ] && break
        sleep 0.1
    done
    before=$(grep -c . "$scratch/serve.log")
    if ctl start norule.service 2>/dev/null; then fail "norule.service started"; fi
    local listed shown entry
    for _ in $(seq 50); do
        listed=$(journalctl --no-pager -q --user-unit norule.service -o cat 2>&1)
        grep -q "refused: no rule" <<<"$listed" && break
        sleep 0.1
    done
    grep -q "^serve: unit norule.service, credential db: refused: no rule" <<<"$listed" ||
        fail "journalctl --user-unit norule.service does not show the refusal: $listed"
    entry=$(journalctl --no-pager -q --user-unit norule.service -o export MESSAGE_ID=2f1aecfdc8eb4b8092fbe456736b2bcd 2>&1)
    for field in PRIORITY=3 SYSLOG_IDENTIFIER=pwcode OBJECT_SYSTEMD_USER_UNIT=norule.service \
        PWCODE_UNIT=norule.service PWCODE_CREDENTIAL=db _UID=0 _TRANSPORT=journal; do
        grep -qx "$field" <<<"$entry" || fail "the journal's entry has no $field: $entry"
    done
    shown=$(SYSTEMD_COLORS=0 ctl status --no-pager --lines=5 norule.service 2>&1)
    grep -q "pwcode\[[0-9]*\]: serve: unit norule.service, credential db: refused: no rule" <<<"$shown" ||
        fail "systemctl status norule.service does not show pwcode's line: $shown"
    grep "pwcode\[" <<<"$shown" | sed "s|$scratch|SCRATCH|g; s/^ */status: /"
    [ "$(grep -c . "$scratch/serve.log")" = "$before" ] || fail "a line went to standard error beside the journal"
    kill "$jd"
    wait "$jd" 2>/dev/null
    rm -rf /run/systemd/journal /run/log/journal /run/systemd/journald.conf.d
    # No journal: standard error again.
    ctl start norule.service 2>/dev/null
    [ "$(grep -c "unit norule.service" "$scratch/serve.log")" -gt 1 ] || fail "without a journal, no line on standard error"
}
journal_of_the_asking_unit

# A broken policy: the server still starts when a request wakes it,
# refuses each request with the reason, and answers the first one after
# the policy is mended; the socket outlives it all.
broken_policy() {
    cp "$scratch/credentials" "$scratch/credentials.good"
    ctl stop pwcode-credentials.service
    printf 'this line is no rule\n' >>"$scratch/credentials"
    for n in 1 2 3 4 5 6; do
        if ctl start "app@broken$n.service" 2>/dev/null; then fail "app@broken$n.service started"; fi
        [ ! -e "$scratch/got-app@broken$n.service" ] || fail "app@broken$n.service's program ran"
    done
    grep -q "every request is refused until this is mended: .*line 7: " "$scratch/serve.log" ||
        fail "the server's start line does not say the policy is broken"
    grep -q "unit app@broken6.service, credential db: refused: .*line 7: " "$scratch/serve.log" ||
        fail "the refusal does not give the policy's error"
    [ "$(ctl show -p ActiveState --value pwcode-credentials.socket)" = active ] || fail "the socket did not stay"
    cp "$scratch/credentials.good" "$scratch/credentials"
    ctl start app@mended.service || fail "app@mended.service did not start after the policy was mended"
    [ "$(cat "$scratch/got-app@mended.service" 2>/dev/null)" = "correct horse battery" ] ||
        fail "app@mended.service's credential is not its password"
}
broken_policy

# A server that fails again and again (killed at once after each start):
# the next request starts it again, and the socket stays.
server_killed_again_and_again() {
    local pid
    for n in 1 2 3 4 5 6 7; do
        ctl start "app@killed$n.service" || fail "app@killed$n.service did not start"
        pid=$(ctl show -p MainPID --value pwcode-credentials.service)
        [ "$pid" != 0 ] && kill -KILL "$pid"
        for _ in $(seq 100); do
            [ "$(ctl show -p ActiveState --value pwcode-credentials.service)" != active ] && break
            sleep 0.05
        done
    done
    [ "$(ctl show -p ActiveState --value pwcode-credentials.socket)" = active ] ||
        fail "after 7 failures of the server the socket is $(ctl show -p ActiveState --value pwcode-credentials.socket)"
    ctl start app@afterkills.service || fail "app@afterkills.service did not start after the server's failures"
}
server_killed_again_and_again

# A server slowed mid-request (strace holds each of its threads at its
# first openat, as a file system that does not answer would) past its
# time limit, and a server stopped mid-request: neither start gives the
# unit an empty credential.
slowed_and_stopped() {
    if ! command -v strace >/dev/null; then
        fail "strace is needed to hold the server mid-request (bash .ci/install-deps installs it)"
        return
    fi
    local pid tracer threads
    ctl start app@wake.service || fail "app@wake.service did not start"
    pid=$(ctl show -p MainPID --value pwcode-credentials.service)
    hold() {  # microseconds
        strace -f -o /dev/null -e trace=openat -e inject=openat:delay_enter="$1":when=1 -p "$pid" 2>"$scratch/strace.log" &
        tracer=$!
        for _ in $(seq 100); do
            grep -q attached "$scratch/strace.log" && break
            sleep 0.05
        done
    }
    hold 11000000
    if ctl start app@slow.service 2>/dev/null; then fail "app@slow.service started while the server hung"; fi
    [ ! -e "$scratch/got-app@slow.service" ] || fail "app@slow.service's program ran, with $(wc -c <"$scratch/got-app@slow.service") bytes"
    [ "$(ctl show -p ExecMainStatus --value app@slow.service)" = 243 ] || fail "app@slow.service did not end with 243"
    grep -q "unit app@slow.service, credential db: refused: no decision within 10 s" "$scratch/serve.log" ||
        fail "no refusal line for app@slow.service"
    kill -INT "$tracer"
    wait "$tracer"

    hold 3000000
    threads=$(ls /proc/"$pid"/task | wc -l)
    ctl start app@stopped.service 2>/dev/null &
    local starting=$!
    for _ in $(seq 200); do
        [ "$(ls /proc/"$pid"/task 2>/dev/null | wc -l)" -ge $((threads + 2)) ] && break
        sleep 0.05
    done
    ctl stop pwcode-credentials.service
    if wait "$starting"; then
        [ "$(cat "$scratch/got-app@stopped.service" 2>/dev/null)" = "correct horse battery" ] ||
            fail "app@stopped.service started without its password: $(wc -c <"$scratch/got-app@stopped.service") bytes"
    else
        [ ! -e "$scratch/got-app@stopped.service" ] || fail "app@stopped.service failed, yet its program ran"
        fail "app@stopped.service was not answered before the server stopped"
    fi
    grep -q "stopping: answering the 1 request(s) under way first" "$scratch/serve.log" ||
        fail "the server did not answer what was under way before it stopped"
    [ "$(ctl show -p Result --value pwcode-credentials.service)" = success ] ||
        fail "the server's stop is counted as $(ctl show -p Result --value pwcode-credentials.service)"
    wait "$tracer" 2>/dev/null
    ctl start app@afterstop.service || fail "app@afterstop.service did not start after the server's stop"
    server_pid=$(ctl show -p MainPID --value pwcode-credentials.service)
}
slowed_and_stopped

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

# A rotation as the README's runs it (a ring, the texts rekeyed in place,
# the new key alone), while a unit restarts in a loop: not one start
# fails, and each gets its password.
credential_unit loop <<EOF
ExecStart=/bin/sh -c 'cat "\$CREDENTIALS_DIRECTORY/db" >> $scratch/loop-got; echo >> $scratch/loop-got'
EOF
ctl daemon-reload
printf '[loop]\npassword=%s\n' "$(printf 'in a loop' | "$program" encode -k "$key")" >"$scratch/etc/loop.ini"
: >"$scratch/loop-results"
(
    for _ in $(seq 2000); do
        [ -e "$scratch/loop-stop" ] && break
        if ctl restart loop.service 2>/dev/null; then echo started; else echo failed; fi >>"$scratch/loop-results"
    done
) &
loop=$!
# Until the loop has started the unit n more times.
starts() {
    local want=$(($(wc -l <"$scratch/loop-results") + $1))
    for _ in $(seq 1000); do
        [ "$(wc -l <"$scratch/loop-results")" -ge $want ] && return
        kill -0 "$loop" 2>/dev/null || break
        sleep 0.01
    done
    fail "the loop of starts stalled"
}
starts 3
"$program" keygen -o "$scratch/key.new" || fail "keygen failed"
(umask 077 && cp "$key" "$scratch/key.old")
(umask 077 && cat "$scratch/key.new" "$scratch/key.old" >"$scratch/key.ring")
mv -f "$scratch/key.ring" "$key"
starts 3
"$program" rekey --in-place --strict -k "$key" "$scratch/etc/loop.ini" || fail "rekey --in-place under the ring failed"
starts 3
mv -f "$scratch/key.new" "$key"
starts 3
touch "$scratch/loop-stop"
wait "$loop"
loop=
grep -q . "$scratch/loop-results" || fail "the loop started nothing"
if grep -q failed "$scratch/loop-results"; then
    fail "$(grep -c failed "$scratch/loop-results") of $(wc -l <"$scratch/loop-results") starts in the rotation failed"
else
    echo "rotation: $(wc -l <"$scratch/loop-results") starts of loop.service, none failed"
fi
[ "$(sort -u "$scratch/loop-got")" = "in a loop" ] || fail "a start in the rotation got another credential than its password"
"$program" scan --strict -k "$key" --old-key-file "$scratch/key.old" "$scratch/etc/loop.ini" >/dev/null ||
    fail "the loop's text is not under the new key"

# A unit whose account may not read the key logs in to PostgreSQL with
# the password of its credential.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
pg_missing=
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
    pg_missing="no PostgreSQL server under /usr/lib/postgresql (bash .ci/install-integration-deps installs it)"
else
    printf 's3cret horse!' | "$program" encode -k "$key" -o "$scratch/etc/pg.digits"
    # initdb refuses root. The server is sent SIGQUIT (an immediate
    # shutdown) should this shell die before it stops it.
    cd "$shared" || fail "cannot enter $shared"
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    printf 's3cret horse!\n' >"$shared/pwfile"
    chown 65534:65534 "$shared/pwfile"
    timeout 120 "${as_nobody[@]}" "$pg_bin/initdb" -D "$shared/data" -U shop --pwfile="$shared/pwfile" \
        -A scram-sha-256 -E UTF8 --locale=C --no-sync >"$shared/initdb.log" 2>&1 ||
        fail "initdb: $(tail -5 "$shared/initdb.log")"
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "${as_nobody[@]}" --pdeathsig QUIT "$pg_bin/postgres" -D "$shared/data" -p "$port" -c listen_addresses=127.0.0.1 \
        -c unix_socket_directories= -c fsync=off -c log_connections=on >"$shared/postgres.log" 2>&1 &
    postmaster=$!
    cd "$scratch" || fail "cannot enter $scratch"
    for _ in $(seq 300); do
        "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$port" && break
        kill -0 "$postmaster" 2>/dev/null || break
        sleep 0.1
    done
    "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$port" || fail "PostgreSQL did not start: $(tail -5 "$shared/postgres.log")"
    credential_unit pg <<EOF
User=65534
Group=65534
Environment=PGPASSFILE=/nonexistent HOME=$shared
ExecStart=/bin/sh -c 'id -u > $shared/pg-uid; if cat $key >/dev/null 2>&1; then echo readable; else echo unreadable; fi > $shared/pg-key; PGPASSWORD=\$(cat "\$CREDENTIALS_DIRECTORY/db") exec $pg_bin/psql -h 127.0.0.1 -p $port -U shop -d postgres -w -X -A -t -c "select current_user" > $shared/pg-out 2>&1'
EOF
    ctl daemon-reload
    ctl start pg.service || fail "pg.service did not start: $(cat "$shared/pg-out" 2>/dev/null)"
    [ "$(cat "$shared/pg-uid" 2>/dev/null)" = 65534 ] || fail "pg.service did not run as uid 65534"
    [ "$(cat "$shared/pg-key" 2>/dev/null)" = unreadable ] || fail "pg.service's account may read the key"
    [ "$(cat "$shared/pg-out" 2>/dev/null)" = shop ] || fail "pg.service did not log in: $(cat "$shared/pg-out" 2>/dev/null)"
    grep -q "connection authorized: user=shop" "$shared/postgres.log" || fail "PostgreSQL authorized no connection"
    echo "pg.service (uid 65534): logged in as $(cat "$shared/pg-out" 2>/dev/null)"
    kill -INT "$postmaster"
    timeout 30 tail --pid="$postmaster" -f /dev/null || fail "PostgreSQL did not stop"
    postmaster=
fi

# A service under pwcode exec --file as the example unit runs it (its
# Type=, ExecReload= and KillMode= lines): a reload after the digit text changed
# gives the program the new password; a reload of a damaged text fails,
# with the reason in the unit's status, and the program keeps its
# password; a repaired text reloads again; a reload asked while it starts
# waits for it and works; a stop sends it one TERM, and its end by that
# TERM is a clean stop.
printf 'password=%s\n' "$(printf 'first' | "$program" encode -k "$key")" >"$scratch/etc/reload.conf"
cat >"$scratch/reload-program" <<EOF
trap 'kill \$! 2>/dev/null; cp "\$C" $scratch/reload-hup.tmp; mv $scratch/reload-hup.tmp $scratch/reload-hup' HUP
trap 'echo TERM >> $scratch/reload-term; kill \$! 2>/dev/null; trap - TERM; kill -TERM \$\$' TERM
cp "\$C" $scratch/reload-start.tmp; mv $scratch/reload-start.tmp $scratch/reload-start
while :; do sleep 1 & wait \$!; done
EOF
{
    printf '[Service]\n'
    printf 'ExecStart=%s exec -k %s --file C=%s -- /bin/sh %s\n' "$program" "$key" "$scratch/etc/reload.conf" \
        "$scratch/reload-program"
    grep -E '^(Type|ExecReload|KillMode)=' "$source_dir/examples/systemd/shop-file.service" |
        sed "s|/usr/bin/pwcode |$program |"
} >"$units/reload.service"
for line in '^Type=notify$' '^KillMode=mixed$' "^ExecReload=$program exec --reload \\\$MAINPID\$"; do
    grep -q "$line" "$units/reload.service" || fail "the example unit has no line $line"
done
ctl daemon-reload
ctl start reload.service || fail "reload.service did not start: $(tail -5 "$scratch/manager.log")"
await() {
    for _ in $(seq 500); do
        [ -e "$1" ] && return
        sleep 0.01
    done
}
await "$scratch/reload-start"
[ "$(cat "$scratch/reload-start" 2>/dev/null)" = "password=first" ] || fail "reload.service's copy is not its password"
printf 'password=%s\n' "$(printf 'second' | "$program" encode -k "$key")" >"$scratch/etc/reload.conf"
ctl reload reload.service || fail "reload.service did not reload"
await "$scratch/reload-hup"
[ "$(cat "$scratch/reload-hup" 2>/dev/null)" = "password=second" ] ||
    fail "after the reload, reload.service's copy is not the new password: $(cat "$scratch/reload-hup" 2>/dev/null)"
rm -f "$scratch/reload-hup"
# A damaged text: the reload fails, the unit says why and runs on.
printf 'password=99999%s\n' "$(printf 'third' | "$program" encode -k "$key" | cut -c6-)" >"$scratch/etc/reload.conf"
if ctl reload reload.service 2>/dev/null; then fail "the reload of a damaged text succeeded"; fi
status_text=$(ctl show -p StatusText --value reload.service)
grep -q "reload failed" <<<"$status_text" || fail "the unit's status does not say the reload failed: $status_text"
shown=$(SYSTEMD_COLORS=0 ctl status --no-pager --lines=0 reload.service 2>&1)
grep -q 'Status: "The last reload failed' <<<"$shown" || fail "systemctl status does not show the failed reload: $shown"
grep -E "Active:|Status:|Process:" <<<"$shown" | sed "s|$program|PWCODE|g; s/^ */status: /"
[ "$(ctl show -p ActiveState --value reload.service)" = active ] || fail "reload.service is not active after a failed reload"
sleep 0.3
[ ! -e "$scratch/reload-hup" ] || fail "the program was sent HUP after a failed reload"
# Repaired: reloaded, the new password.
printf 'password=%s\n' "$(printf 'fourth' | "$program" encode -k "$key")" >"$scratch/etc/reload.conf"
ctl reload reload.service || fail "reload.service did not reload the repaired text"
await "$scratch/reload-hup"
[ "$(cat "$scratch/reload-hup" 2>/dev/null)" = "password=fourth" ] ||
    fail "after the repair, reload.service's copy is not the new password: $(cat "$scratch/reload-hup" 2>/dev/null)"
grep -q "^Reloaded" <<<"$(ctl show -p StatusText --value reload.service)" ||
    fail "the unit's status does not say it reloaded: $(ctl show -p StatusText --value reload.service)"
# A reload asked while the unit starts: it waits for the start, then works.
rm -f "$scratch/reload-start" "$scratch/reload-hup"
ctl restart --no-block reload.service
ctl reload reload.service || fail "a reload asked while reload.service started failed"
[ "$(ctl show -p ActiveState --value reload.service)" = active ] ||
    fail "after a reload asked while it started, reload.service is $(ctl show -p ActiveState --value reload.service)"
await "$scratch/reload-start"
[ "$(cat "$scratch/reload-start" 2>/dev/null)" = "password=fourth" ] || fail "reload.service did not start again"
: >"$scratch/reload-term"
ctl stop reload.service
[ "$(cat "$scratch/reload-term" 2>/dev/null)" = TERM ] ||
    fail "reload.service's program got TERM $(grep -c TERM "$scratch/reload-term" 2>/dev/null) times, not once"
[ "$(ctl show -p Result --value reload.service)" = success ] ||
    fail "reload.service's stop is counted as $(ctl show -p Result --value reload.service), not success"
[ "$(ctl show -p ActiveState --value reload.service)" = inactive ] || fail "reload.service is not inactive"

if grep -q "correct horse\|from the conf\|in a loop\|s3cret" "$scratch/serve.log"; then fail "a password in the server's log"; fi
if [ $failed != 0 ]; then
    echo "--- server log"; cat "$scratch/serve.log"
    echo "--- manager log"; tail -20 "$scratch/manager.log"
    exit 1
fi
[ -z "$pg_missing" ] || skip "$pg_missing (every other check passed)"
echo "serve under systemd --user: all passed"
