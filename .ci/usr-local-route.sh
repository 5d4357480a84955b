#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's route to /usr/local, followed for real from a release build
# (the first argument): `cmake --install --prefix /usr/local` as root,
# `import pwcode` with no PYTHONPATH, a C program built with
# `pkg-config --cflags --libs pwcode` and started with no run path, then
# the README's key set-up as it stands for /usr/local (twice: it may be
# run again, and the host may have its group already), and a service
# account decoding under that key. What the host has installed already
# (pwcode under /usr/local, the package, the group) makes no difference.
# It runs as root in a mount namespace of its own, where /usr/local and
# /etc are overlays whose changes live on a tmpfs that ends with the
# namespace: the host's /usr/local and /etc are never written, and another
# run beside this one sees nothing of it.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "/usr/local route: $*" >&2; exit 1; }
[ "$#" -eq 1 ] || fail "usage: usr-local-route.sh BUILD-DIRECTORY"
[ "$(id -u)" -eq 0 ] || fail "needs root (for the mount namespace)"
if [ -z "${PWCODE_IN_THROWAWAY_ROOT:-}" ]; then
    exec bash .ci/throwaway-root /usr/local /etc -- bash "$0" "$@"
fi
src=$PWD
build=$(realpath "$1")

scratch=$(mktemp -d)
trap 'cd / && rm -rf "$scratch"' EXIT

# A root shell's environment on Debian, with nothing that would find the
# module, the library or the key for it.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unset PYTHONPATH LD_LIBRARY_PATH PKG_CONFIG_PATH PWCODE_KEY PWCODE_KEY_FILE
export PYTHONDONTWRITEBYTECODE=1
cd "$scratch"

echo "-- cmake --install --prefix /usr/local"
out=$(cmake --install "$build" --prefix /usr/local)
# The library's directory, as Debian's loader and pkg-config search it.
multiarch=$(gcc -print-multiarch)
grep -qx -- "-- Ran ldconfig: programs find libpwcode.so.1 in /usr/local/lib/$multiarch" <<<"$out" ||
    fail "the install as root did not run ldconfig: $(tail -n 1 <<<"$out")"
[ "$(command -v pwcode)" = /usr/local/bin/pwcode ] || fail "pwcode is not /usr/local/bin/pwcode"
[[ $out != *"where systemd does not look"* ]] || fail "the install says systemd does not look in /usr/local: $out"
# The credential server's unit starts this installation's program.
grep -qx 'ExecStart=/usr/local/bin/pwcode serve' /usr/local/lib/systemd/system/pwcode-credentials.service ||
    fail "the credential server's unit does not start /usr/local/bin/pwcode"

# zsh finds the completion in its own search path for /usr/local (its
# vendor-completions is searched under /usr only).
found=$(zsh -fc 'for d in $fpath; do [ -f $d/_pwcode ] && print -r -- $d; done; true')
[ "$found" = /usr/local/share/zsh/site-functions ] || fail "zsh finds _pwcode in '$found'"

echo "-- import pwcode"
module=$(/usr/bin/python3 -c 'import pwcode; print(pwcode.__file__)') || fail "import pwcode failed"
[[ $module == /usr/local/lib/python3.*/dist-packages/pwcode/__init__.py ]] || fail "pwcode imported from $module"
out=$(/usr/bin/python3 "$src/examples/example.py" "$src/examples/app.conf" "$src/examples/example.key")
[ "$out" = 13 ] || fail "example.py printed '$out', not 13"

echo "-- a C program built with pkg-config"
# shellcheck disable=SC2046
cc -std=c99 -o "$scratch/example-c" "$src/examples/example.c" $(pkg-config --cflags --libs pwcode)
out=$("$scratch/example-c" "$src/examples/app.conf" "$src/examples/example.key") || fail "the C program did not start"
[ "$out" = 13 ] || fail "the C program printed '$out', not 13"

echo "-- the README's key set-up, for /usr/local"
# The first sh block of the section: the ones after it are other routes.
setup=$(sed -n '/^### Setting up the key file/,/^## /p' "$src/README.md" | awk '/^```sh$/ {f = 1; next} /^```$/ && f {exit} f')
grep -q '^keydir=/etc/pwcode .*/usr/local/etc/pwcode after cmake --install --prefix /usr/local' <<<"$setup" ||
    fail "the README's set-up does not begin by naming /usr/local/etc/pwcode for this route"
setup=$(sed '1s|^keydir=/etc/pwcode |keydir=/usr/local/etc/pwcode |' <<<"$setup")
out=$(bash -euo pipefail -c "$setup")
[[ $out == *"for this program: /usr/local/etc/pwcode/key"* ]] || fail "pwcode --help names another key file: $out"
# Run again, as on a second machine set up from the same notes, or where
# the host has the group already: the group and the key are kept.
key_before=$(sha256sum /usr/local/etc/pwcode/key)
out=$(bash -euo pipefail -c "$setup") || fail "the README's key set-up fails when run again"
[ "$(sha256sum /usr/local/etc/pwcode/key)" = "$key_before" ] || fail "the key set-up run again replaced the key"
[ "$(stat -c '%a %U %G' /usr/local/etc/pwcode)" = "750 root pwcode-apps" ] || fail "the key's directory"
[ "$(stat -c '%a %U %G' /usr/local/etc/pwcode/key)" = "640 root pwcode-apps" ] || fail "the key file"
digits=$(printf 'correct horse' | pwcode encode)
back=$(printf '%s' "$digits" | setpriv --reuid=www-data --regid=www-data --init-groups pwcode decode) ||
    fail "the service account could not decode under the installation's key"
[ "$back" = "correct horse" ] || fail "the service account decoded something else"
echo "/usr/local route passed"
