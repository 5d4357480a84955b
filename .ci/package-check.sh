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
# The Ansible collection's package is checked apart: its content and,
# extracted into a scratch root, ansible-doc finding the module there in
# the place ansible-core searches by default.
# Every package: lintian --pedantic with its informational tags (any tag
# not overridden in the package fails), a summary line of its own, the
# library's symbols against its exports and the ABI baselines, what
# dpkg-shlibdeps makes a program built against it depend on, and all of
# them installed, imported as root, removed and purged, leaving nothing
# behind (byte-compiled Python files and the units' enablement included).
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
packages=(ansible-collection-pwcode-rotation python3-pwcode libpwcode-dev pwcode libpwcode1)
cleanup() {
    rm -rf "$prefix"
    if ((system_key)); then rm -f /etc/pwcode/key; fi
    if ((installed)); then $SUDO dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -n "$throwaway" ]; then
    # Set aside, in the throwaway root only, what the host has installed.
    for package in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
            dpkg --purge --force-depends "$package" >/dev/null
        fi
    done
    rm -rf /etc/pwcode /usr/bin/pwcode /usr/local/bin/pwcode /usr/local/lib/python3*/dist-packages/pwcode \
        /usr/local/lib/libpwcode.* /usr/local/lib/*/libpwcode.*
    ldconfig
    # The packages' scripts talk to systemd where it runs: here they find
    # none, so that the host's service manager is never touched.
    if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 pwcode-no-manager /run/systemd; fi
else
    for package in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
            fail "the $package package is installed already; remove it first"
        fi
    done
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
    share/zsh/site-functions/_pwcode share/fish/vendor_completions.d/pwcode.fish share/doc/pwcode/copyright; do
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
    grep -vxE '\./usr/share/lintian/overrides/ansible-collection-pwcode-rotation' |
    grep -vxE '\./(usr/(share/((ansible|doc|lintian(/overrides)?)/)?)?)?'; then
    fail "the collection's package holds files outside its collection, its documentation and its lintian overrides"
fi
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
debs=()
for package in "${packages[@]}"; do debs+=("$(ls "$build/${package}"_1.3.0_*.deb)"); done

echo "== lintian --pedantic, every package"
# Any tag, informational and pedantic ones included, fails unless the
# package overrides it with its reason.
lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
    --fail-on error,warning,info,pedantic,experimental "${debs[@]}" 2>/dev/null ||
    fail "lintian reports tags (above) that the packages neither fix nor override"

echo "== each package's summary and fields"
# Every command in these pipes reads its whole input: none ends early and
# leaves the one before it writing into a closed pipe.
summaries=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Description | sed -n 1p; done)
[ "$(sort -u <<<"$summaries" | wc -l)" -eq "${#debs[@]}" ] || fail "packages share a summary line: $summaries"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for pair in libpwcode1:same libpwcode-dev:same pwcode:foreign; do
    deb=$(ls "$build/${pair%%:*}"_1.3.0_*.deb)
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "${pair#*:}" ] || fail "$deb: Multi-Arch is not ${pair#*:}"
done
for entry in "libpwcode1|./usr/lib/$multiarch/libpwcode.so.1" "libpwcode-dev|./usr/lib/$multiarch/pkgconfig/pwcode.pc" \
    "libpwcode-dev|./usr/lib/$multiarch/cmake/pwcode/pwcode-config.cmake" "libpwcode-dev|./usr/lib/$multiarch/libpwcode.a"; do
    dpkg-deb --contents "$(ls "$build/${entry%%|*}"_1.3.0_*.deb)" | awk '{print $6}' | grep -xF "${entry#*|}" >/dev/null ||
        fail "no ${entry#*|} in ${entry%%|*}"
done
# The statically linked program names the source packages of the C and
# C++ runtime libraries that went into it.
expected=$(dpkg-query -W -f='${source:Package} (= ${source:Version})\n' libc6-dev libstdc++-12-dev | sort | paste -sd, |
    sed 's/,/, /g')
deb=$(ls "$build"/pwcode_1.3.0_*.deb)
[ "$(dpkg-deb -f "$deb" Static-Built-Using)" = "$expected" ] ||
    fail "Static-Built-Using of pwcode: '$(dpkg-deb -f "$deb" Static-Built-Using)', not '$expected'"

echo "== the library's symbols"
# Exactly the library's exports, each with the first release whose
# interface (abi/) has it.
dpkg-gensymbols -plibpwcode1 -v1.3.0 -e"$build/libpwcode.so.1" -Icmake/debian/libpwcode1/symbols -c4 -O/dev/null ||
    fail "cmake/debian/libpwcode1/symbols does not list exactly what the library exports"
while read -r symbol version; do
    name=${symbol%%@*}
    [ "$name" != PWCODE_1 ] || continue
    first=$(for abi in abi/libpwcode-*.abi; do
        if grep -q "<elf-symbol name='$name'" "$abi"; then basename "$abi" .abi; fi
    done | sed 's/^libpwcode-//' | sort -V | sed -n 1p)
    [ "$version" = "$first" ] || fail "symbols: $name is given $version, first in the ABI of ${first:-no release}"
done < <(grep '^ ' cmake/debian/libpwcode1/symbols)

echo "== install every package, import as root, remove, purge"
# What is there before, to be compared with what is left after the purge
# (dpkg's own records and logs aside).
snapshot() {
    find /usr /etc /var -xdev \( -path /var/log -o -path /var/cache -o -path /var/lib/apt -o -path /var/tmp \) -prune -o \
        ! -path '/var/lib/dpkg/*' -print | LC_ALL=C sort
}
snapshot >"$prefix/before"
$SUDO dpkg -i "${debs[@]}" >/dev/null
installed=1
# Nothing is enabled on install.
enabled=$(find /etc/systemd -name 'pwcode-credentials.*' 2>/dev/null)
[ -z "$enabled" ] || fail "the package enabled its units: $enabled"
python_dir=/usr/lib/python3/dist-packages/pwcode
collection_dir=/usr/share/ansible/collections/ansible_collections/pwcode/rotation
compiled=$(find "$python_dir" "$collection_dir" -name '*.pyc' | wc -l)
[ "$compiled" -gt 0 ] || fail "the Python files were not byte-compiled on install"
# root imports the module (which loads the system's library by its soname)
# and a filter of the collection, as Ansible would, writing whatever
# Python writes beside them; an administrator enables the socket.
out=$($SUDO /usr/bin/python3 -c 'import pwcode; print(pwcode.__file__, pwcode.version())') ||
    fail "import pwcode failed as root"
[ "$out" = "$python_dir/__init__.py 1.3.0" ] || fail "import pwcode as root: $out"
$SUDO env PYTHONPATH=/usr/share/ansible/collections /usr/bin/python3 -c \
    'import ansible_collections.pwcode.rotation.plugins.filter.pwcode' || fail "the collection's filter does not import"
$SUDO systemctl enable pwcode-credentials.socket >/dev/null 2>&1 || fail "systemctl enable pwcode-credentials.socket"
[ -n "$(find /etc/systemd/system -name pwcode-credentials.socket)" ] || fail "systemctl enable made no link"
$SUDO dpkg -r "${packages[@]}" >/dev/null
left=$(find "$python_dir" "$collection_dir" /usr/share/ansible/collections/ansible_collections/pwcode 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -r left: $left"
# What dpkg still knows of (a package with a postrm script, until purged).
known=$({ dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true; } |
    awk '$1 != "not-installed" {print $2}')
# shellcheck disable=SC2086
$SUDO dpkg --purge $known >/dev/null
installed=0
snapshot >"$prefix/after"
left=$(diff "$prefix/before" "$prefix/after") || fail "the purge left or removed: $left"

echo "== dpkg-shlibdeps on programs built against the package"
$SUDO dpkg -i "$(ls "$build"/libpwcode1_1.3.0_*.deb)" "$(ls "$build"/libpwcode-dev_1.3.0_*.deb)" >/dev/null
installed=1
consumer=$prefix/consumer
mkdir -p "$consumer/debian"
cat >"$consumer/key_count.c" <<'END'
#include <pwcode.h>
#include <stdio.h>
int main(void) {
    pwcode_key *key = NULL;
    if (pwcode_key_load("/nonexistent", &key) != 0) return 1;
    printf("%zu\n", pwcode_key_count(key));
    pwcode_key_free(key);
    return 0;
}
END
# A program using the first release's functions only depends on that
# release; one using a later function, on the release that added it.
for pair in "examples/example.c|1.1.0" "$consumer/key_count.c|1.2.0"; do
    source=${pair%%|*}
    # shellcheck disable=SC2046
    cc -std=c99 -o "$consumer/program" "$source" $(pkg-config --cflags --libs pwcode)
    depends=$(cd "$consumer" && : >debian/control && dpkg-shlibdeps -O program 2>/dev/null)
    [[ $depends == *"libpwcode1 (>= ${pair#*|})"* ]] ||
        fail "$source: dpkg-shlibdeps gives '$depends', not libpwcode1 (>= ${pair#*|})"
    echo "$(basename "$source"): $depends"
done
$SUDO dpkg --purge libpwcode-dev libpwcode1 >/dev/null
installed=0
echo "package check passed"
