#!/usr/bin/env bash
# Installs pwcode the two ways a user would, and checks that it runs:
# `cmake --install` into a temporary prefix, and the Debian package that
# `cpack -G DEB` makes, installed with dpkg and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/package
prefix=$(mktemp -d)
installed=0
cleanup() {
    rm -rf "$prefix"
    if ((installed)); then dpkg -r pwcode >/dev/null || true; fi
}
trap cleanup EXIT

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

echo "== release build for packaging"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DPWCODE_WERROR=ON \
    -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

echo "== cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pwcode share/man/man1/pwcode.1 share/bash-completion/completions/pwcode; do
    [ -f "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
[ -x "$prefix/bin/pwcode" ] || { echo "bin/pwcode is not executable"; exit 1; }
[ "$("$prefix/bin/pwcode" --version)" = "pwcode 1.0.0" ] || { echo "wrong version"; exit 1; }

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pwcode_1.0.0_*.deb)
dpkg-deb --field "$deb" Package Version Section Depends
dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -qx './usr/bin/pwcode' || { echo "no /usr/bin/pwcode in the package"; exit 1; }

echo "== dpkg -i"
$SUDO dpkg -i "$deb" >/dev/null
installed=1
[ "$(command -v pwcode)" = /usr/bin/pwcode ] || { echo "pwcode is not /usr/bin/pwcode"; exit 1; }
for file in /usr/share/man/man1/pwcode.1 /usr/share/bash-completion/completions/pwcode; do
    [ -f "$file" ] || { echo "missing after dpkg -i: $file"; exit 1; }
done
version=$(/usr/bin/pwcode --version)
[ "$version" = "pwcode 1.0.0" ] || { echo "wrong version: $version"; exit 1; }
digits=$(printf 'correct horse\n' | PWCODE_KEY='Exampl3' /usr/bin/pwcode encode)
back=$(printf '%s\n' "$digits" | PWCODE_KEY='Exampl3' /usr/bin/pwcode decode)
[ "$back" = "correct horse" ] || { echo "round trip through the installed package failed"; exit 1; }
[ ${#digits} -eq 80 ] || { echo "unexpected digit text length ${#digits}"; exit 1; }

echo "== dpkg -r"
$SUDO dpkg -r pwcode >/dev/null
installed=0
[ ! -e /usr/bin/pwcode ] || { echo "/usr/bin/pwcode is still there after dpkg -r"; exit 1; }
echo "package check passed"
