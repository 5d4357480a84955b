#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs pwcode the two ways the README gives, from the README's own
# release build (`cmake --preset release && cmake --build build/release`),
# and checks that the installed program runs and reads the key file the
# README names:
# - `cmake --install --prefix P` into a scratch prefix: P/etc/pwcode/key;
# - the Debian package that `cpack -G DEB` makes in build/release, checked
#   with lintian, installed with dpkg: /etc/pwcode/key. A key made there
#   for the check is removed, and the package purged, before the end.
# The exec tests run once more against the installed /usr/bin/pwcode, and
# systemd-analyze verifies the example units that start services with it.
# The Ansible collection's package is checked apart: its content, lintian,
# and, extracted into a scratch root, ansible-doc finding the module there
# in the place ansible-core searches by default.
# The machine is left as it was found. As root, the check runs in a mount
# namespace of its own whose /usr, /etc and /var are overlays on a tmpfs
# that ends with it: the package is installed and removed there only, and
# whatever the host has installed already (the package, pwcode under
# /usr/local, a key in /etc/pwcode) is set aside there for the check.
# Otherwise (through sudo) it refuses to start when pwcode or /etc/pwcode
# is there already.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
fail() { echo "package check: $*" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ -z "$SUDO" ] && [ -z "${PWCODE_IN_THROWAWAY_ROOT:-}" ]; then
    bash .ci/install-package-deps
    exec bash .ci/throwaway-root /usr /etc /var -- bash "$0" "$@"
fi
throwaway=${PWCODE_IN_THROWAWAY_ROOT:-}
prefix=$(mktemp -d)
installed=0
system_key=0
cleanup() {
    rm -rf "$prefix"
    if ((system_key)); then rm -f /etc/pwcode/key; fi
    if ((installed)); then $SUDO dpkg --purge pwcode >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -n "$throwaway" ]; then
    # Set aside, in the throwaway root only, what the host has installed.
    if dpkg-query -W -f='${Status}' pwcode 2>/dev/null | grep -q installed; then
        dpkg --purge --force-depends pwcode >/dev/null
    fi
    rm -rf /etc/pwcode /usr/bin/pwcode /usr/local/bin/pwcode
else
    if dpkg-query -W -f='${Status}' pwcode 2>/dev/null | grep -q installed; then
        fail "the pwcode package is installed already; remove it first"
    fi
    [ ! -e /etc/pwcode ] || fail "/etc/pwcode exists already; this check would change it"
    [ ! -e /usr/bin/pwcode ] || fail "/usr/bin/pwcode exists already; this check would replace it"
    bash .ci/install-package-deps
fi

echo "== the README's release build"
cmake --preset release >/dev/null
cmake --build "$build" >/dev/null

echo "== cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pwcode share/man/man1/pwcode.1.gz share/bash-completion/completions/pwcode \
    share/zsh/vendor-completions/_pwcode share/fish/vendor_completions.d/pwcode.fish share/doc/pwcode/copyright; do
    [ -f "$prefix/$file" ] || fail "missing after install: $file"
done
[ -x "$prefix/bin/pwcode" ] || fail "bin/pwcode is not executable"
[ "$(stat -c %a "$prefix/etc/pwcode")" = 750 ] || fail "etc/pwcode is not mode 750"
[ "$("$prefix/bin/pwcode" --version)" = "pwcode 1.3.0" ] || fail "wrong version"
# Without a key, the message names the key file the program looks for.
status=0
err=$(env -u PWCODE_KEY -u PWCODE_KEY_FILE "$prefix/bin/pwcode" encode x 2>&1 >/dev/null) || status=$?
[ "$status" -eq 3 ] || fail "no key: status $status"
[[ $err == *"$prefix/etc/pwcode/key"* ]] || fail "the installed program does not look for $prefix/etc/pwcode/key: $err"
"$prefix/bin/pwcode" keygen -o "$prefix/etc/pwcode/key"
[ "$(stat -c %a "$prefix/etc/pwcode/key")" = 600 ] || fail "keygen made a key file that is not mode 600"
digits=$(printf 'correct horse' | env -u PWCODE_KEY -u PWCODE_KEY_FILE "$prefix/bin/pwcode" encode)
back=$(printf '%s' "$digits" | "$prefix/bin/pwcode" decode -k "$prefix/etc/pwcode/key")
[ "$back" = "correct horse" ] || fail "the installed program did not use $prefix/etc/pwcode/key"

echo "== cpack -G DEB in $build"
rm -f "$build"/pwcode_*.deb "$build"/ansible-collection-pwcode-rotation_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pwcode_1.3.0_*.deb)
dpkg-deb --field "$deb" Package Version Section Depends
contents=$(dpkg-deb --contents "$deb")
for entry in ./usr/bin/pwcode ./usr/share/man/man1/pwcode.1.gz ./usr/share/doc/pwcode/copyright \
    ./usr/share/bash-completion/completions/pwcode ./usr/share/zsh/vendor-completions/_pwcode \
    ./usr/share/fish/vendor_completions.d/pwcode.fish ./etc/pwcode/; do
    awk '{print $NF}' <<<"$contents" | grep -qxF "$entry" || fail "no $entry in the package"
done
grep -qE '^drwxr-x--- root/root .* \./etc/pwcode/$' <<<"$contents" || fail "/etc/pwcode is not root's, mode 750"
binary=$(mktemp -p "$prefix")
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/pwcode >"$binary"
file "$binary" | grep -q ', stripped' || fail "the packaged program is not stripped"
echo "== lintian"
lintian --fail-on error "$deb" 2>/dev/null || fail "lintian reports errors"

echo "== the Ansible collection's package"
collection_deb=$(ls "$build"/ansible-collection-pwcode-rotation_1.3.0_all.deb) || fail "no package of the Ansible collection"
dpkg-deb --field "$collection_deb" Package Version Section Depends
[ "$(dpkg-deb --field "$collection_deb" Depends)" = "pwcode (= 1.3.0), ansible-core (>= 2.14)" ] ||
    fail "the collection's package does not depend on pwcode 1.3.0 and ansible-core"
collection=./usr/share/ansible/collections/ansible_collections/pwcode/rotation
contents=$(dpkg-deb --contents "$collection_deb")
for entry in "$collection"/{MANIFEST.json,FILES.json,README.md,meta/runtime.yml,plugins/modules/pwcode_rekey.py} \
    "$collection"/{plugins/filter/pwcode.py,examples/rotate-key.yml} \
    ./usr/share/doc/ansible-collection-pwcode-rotation/{copyright,changelog.gz}; do
    awk '{print $NF}' <<<"$contents" | grep -qxF "$entry" || fail "no $entry in the collection's package"
done
if awk '{print $NF}' <<<"$contents" | grep -vE '^\./usr/share/(ansible/collections|doc/ansible-collection-pwcode-rotation)/' |
    grep -vxE '\./(usr/(share/((ansible|doc)/)?)?)?'; then
    fail "the collection's package holds files outside its collection and its documentation"
fi
lintian --fail-on error "$collection_deb" 2>/dev/null || fail "lintian reports errors in the collection's package"
dpkg-deb -x "$collection_deb" "$prefix/root"
bash .ci/collection-resolves "$prefix/root/usr/share/ansible/collections"
[ "$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["collection_info"]["version"])' \
    "$prefix/root/$collection/MANIFEST.json")" = 1.3.0 ] || fail "the packaged collection is not version 1.3.0"
# ansible-core looks there without any setting (an empty configuration
# file stands for one the machine may have).
: >"$prefix/ansible.cfg"
ANSIBLE_CONFIG=$prefix/ansible.cfg ANSIBLE_HOME=$prefix/ansible-home env -u ANSIBLE_COLLECTIONS_PATH \
    -u ANSIBLE_COLLECTIONS_PATHS ansible-config dump | grep -E '^COLLECTIONS_PATHS[(]default[)] = ' |
    grep -qF "'/usr/share/ansible/collections'" || fail "ansible-core does not search /usr/share/ansible/collections"

echo "== dpkg -i"
$SUDO dpkg -i "$deb" >/dev/null
installed=1
[ "$(command -v pwcode)" = /usr/bin/pwcode ] || fail "pwcode is not /usr/bin/pwcode"
for file in /usr/share/man/man1/pwcode.1.gz /usr/share/bash-completion/completions/pwcode \
    /usr/share/zsh/vendor-completions/_pwcode /usr/share/fish/vendor_completions.d/pwcode.fish \
    /usr/share/doc/pwcode/copyright; do
    [ -f "$file" ] || fail "missing after dpkg -i: $file"
done
[ "$(stat -c '%a %U %G' /etc/pwcode)" = "750 root root" ] || fail "/etc/pwcode is not root's, mode 750"
version=$(/usr/bin/pwcode --version)
[ "$version" = "pwcode 1.3.0" ] || fail "wrong version: $version"
status=0
err=$(env -u PWCODE_KEY -u PWCODE_KEY_FILE /usr/bin/pwcode encode x 2>&1 >/dev/null) || status=$?
[ "$status" -eq 3 ] || fail "no key: status $status"
[[ $err =~ (^|[^[:alnum:]_./-])/etc/pwcode/key ]] || fail "the package does not look for /etc/pwcode/key: $err"
system_key=1
$SUDO /usr/bin/pwcode keygen -o /etc/pwcode/key
digits=$(printf 'correct horse\n' | env -u PWCODE_KEY -u PWCODE_KEY_FILE $SUDO /usr/bin/pwcode encode)
[ ${#digits} -eq 80 ] || fail "unexpected digit text length ${#digits}"
back=$(printf '%s\n' "$digits" | $SUDO /usr/bin/pwcode decode -k /etc/pwcode/key)
[ "$back" = "correct horse" ] || fail "the package did not use /etc/pwcode/key"
$SUDO rm /etc/pwcode/key
system_key=0

echo "== exec: the installed program, against PostgreSQL; the systemd examples"
PWCODE_PROGRAM=/usr/bin/pwcode "$build/tests/exec_tests" --gtest_brief=1
# verify checks that each ExecStart program exists: here, where the
# package put pwcode. An unknown setting or a bad value is only a warning
# to it, so any word from it fails the check.
units=$(mktemp -d -p "$prefix")
cp examples/systemd/*.service systemd/pwcode-credentials.* "$units/"
verified=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$units"/*.service "$units"/*.socket 2>&1) ||
    fail "systemd-analyze verify refuses the example units: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify warns about the example units: $verified"

echo "== dpkg -r"
$SUDO dpkg -r pwcode >/dev/null
if dpkg-query -W pwcode >/dev/null 2>&1; then $SUDO dpkg --purge pwcode >/dev/null; fi
installed=0
[ ! -e /usr/bin/pwcode ] || fail "/usr/bin/pwcode is still there after dpkg -r"
[ ! -e /etc/pwcode ] || fail "/etc/pwcode is still there after dpkg -r"
echo "package check passed"
