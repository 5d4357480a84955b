#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's checks beyond the test suite, each bounded in time and
# timed:
# - the C interface under ThreadSanitizer (8 threads sharing one key),
#   and the filters with their helper threads;
# - `cmake --install` into a scratch prefix that is then moved elsewhere,
#   so that nothing may depend on where it was installed: the examples
#   built outside the tree against it with pkg-config and with
#   find_package, run on their configuration file; the Python module and
#   its tests loading the installed library; only pwcode_* exported;
# - the README's `cmake --install --prefix /usr/local`, for real in a
#   throwaway root: `import pwcode`, a pkg-config program, the key set-up;
# - the exported ABI against the baseline kept in abi/ (abidiff), and
#   against every older baseline there: additions only;
# - the four Debian packages: installed together, the examples built
#   against /usr and run, then removed, leaving nothing behind.
# The machine is left as it was found: as root, the package step runs in a
# throwaway root (.ci/throwaway-root) beside whatever the host has
# installed; through sudo it refuses to start when any of the packages or
# their files are there already.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${LIBRARY_BUILD_DIR:-build/library}
work=$(mktemp -d)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
packages="pwcode libpwcode1 libpwcode-dev python3-pwcode"
version=$(sed -n 's/^project(pwcode VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The library's directory under a prefix: lib/<multiarch> on Debian.
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export src build work SUDO packages version libdir

# The package step leaves a mark while the packages are installed, so that
# they go again however the step ends.
cleanup() {
    # shellcheck disable=SC2086
    if [ -e "$work/installed" ]; then $SUDO dpkg --purge $packages >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "library check: $*" >&2; exit 1; }

step() {  # a name, a time limit in seconds, then a function of this script
    local name=$1 limit=$2 start=$SECONDS
    shift 2
    echo "== $name"
    timeout "$limit" bash -c 'set -euo pipefail; "$@"' step "$@" || fail "$name failed (or took more than $limit s)"
    echo "== $name: $((SECONDS - start)) s"
}

# Each example prints the length of the password in examples/app.conf.
run_examples() {  # the directory holding example-c and example-cpp
    local dir=$1 program out
    for program in "$dir"/example-c*; do
        out=$("$program" "$src/examples/app.conf" "$src/examples/example.key") || fail "$program failed"
        [ "$out" = 13 ] || fail "$program printed '$out', not 13"
    done
}

build_library() {
    # A build that is there already (CI's release build) is used as it is.
    [ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" >/dev/null
}

thread_sanitizer() {
    cmake --workflow --preset tsan
}

installed_library() {
    cmake --install "$build" --prefix "$work/first" >/dev/null
    mv "$work/first" "$work/moved"
    local prefix=$work/moved file
    for file in include/pwcode.h include/pwcode.hpp "$libdir"/libpwcode.so.1 "$libdir"/libpwcode.so "$libdir"/libpwcode.a \
        "$libdir"/pkgconfig/pwcode.pc "$libdir"/cmake/pwcode/pwcode-config.cmake share/man/man3/pwcode.3.gz \
        lib/python3/dist-packages/pwcode/__init__.py; do
        [ -e "$prefix/$file" ] || fail "missing after install: $file"
    done
    [ "$(readelf -d "$prefix/$libdir/libpwcode.so.1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = libpwcode.so.1 ] ||
        fail "the soname is not libpwcode.so.1"
    local exported
    exported=$(nm -D --defined-only "$prefix/$libdir/libpwcode.so.1" | awk '$2 == "T" {print $3}' | sed 's/@.*//')
    [ -n "$exported" ] && ! grep -qv '^pwcode_' <<<"$exported" || fail "exports other than pwcode_*: $exported"

    echo "-- pkg-config, outside the tree"
    cp -r "$src/examples" "$work/pkg-config"
    PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig make -s -C "$work/pkg-config" >/dev/null
    [ "$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --modversion pwcode)" = "$version" ] || fail "pkg-config version"
    run_examples "$work/pkg-config"

    echo "-- find_package, outside the tree"
    cp -r "$src/examples" "$work/find-package"
    cmake -S "$work/find-package" -B "$work/find-package/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/find-package/build" >/dev/null
    run_examples "$work/find-package/build"

    echo "-- the Python module, from the moved prefix"
    local out
    out=$(env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 "$src/examples/example.py" "$src/examples/app.conf" "$src/examples/example.key")
    [ "$out" = 13 ] || fail "example.py printed '$out'"
    env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
        PWCODE_PROGRAM="$prefix/bin/pwcode" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$src/tests/python" \
        -k 'not test_pip_ and not consumer_of_the_pip'  # pip's own install is the suite's python_packaging
}

# The README's `cmake --install --prefix /usr/local`: staged under DESTDIR,
# the Python module lands in the directory Debian's python3 searches under
# /usr/local (its own sys.path says which); then the whole route for real
# in a throwaway root (.ci/usr-local-route.sh).
usr_local_route() {
    bash .ci/install-library-deps
    local site
    site=$(/usr/bin/python3 -I -c 'import sys; print("\n".join(p for p in sys.path if p.startswith("/usr/local/")))')
    [ "$(wc -l <<<"$site")" -eq 1 ] && [ -n "$site" ] || fail "Debian's python3 searches not one directory under /usr/local: $site"
    DESTDIR=$work/destdir cmake --install "$build" --prefix /usr/local >/dev/null
    [ -f "$work/destdir$site/pwcode/__init__.py" ] || fail "the Python module is not in $site under DESTDIR"
    [ -z "$(find "$work/destdir/usr/local/lib" -path '*/python3/*' -print -quit)" ] ||
        fail "an install to /usr/local left files in lib/python3"
    $SUDO bash .ci/usr-local-route.sh "$build"
}

abi_check() {
    bash .ci/install-library-deps
    local baseline=abi/libpwcode-$version.abi
    [ -f "$baseline" ] || fail "no ABI baseline for version $version: the version changed without $baseline
(make it with: abidw --headers-dir lib --no-corpus-path --out-file $baseline build/abi/libpwcode.so.$version)"
    # With debugging information, so that types are compared too.
    cmake -S . -B build/abi -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    cmake --build build/abi --target pwcode_shared >/dev/null
    abidiff --headers-dir2 lib "$baseline" "build/abi/libpwcode.so.$version" ||
        fail "the exported ABI differs from $baseline: change the baseline and the version with it"
    # Every older baseline of the same soname: the library only adds to it.
    local older
    for older in abi/libpwcode-*.abi; do
        [ "$older" != "$baseline" ] || continue
        abidiff --no-added-syms --headers-dir2 lib "$older" "build/abi/libpwcode.so.$version" ||
            fail "the library removes or changes what $older exports: callers built against it would break"
    done
}

debian_packages() {
    bash .ci/install-package-deps
    local p
    if [ -z "$SUDO" ]; then
        # As root, in a throwaway root: whatever the host has installed (the
        # packages, pwcode under /usr/local, a key in /etc/pwcode) is set
        # aside there for the check, and the host is never written.
        bash .ci/throwaway-root /usr /etc /var -- bash -c 'set -euo pipefail; packages_installed_and_removed'
        return
    fi
    for p in $packages; do
        ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed || fail "$p is installed already"
    done
    for p in /usr/include/pwcode.h "/usr/$libdir/libpwcode.so.1" /usr/lib/python3/dist-packages/pwcode /etc/pwcode; do
        [ ! -e "$p" ] || fail "$p exists already; this check would change it"
    done
    packages_installed_and_removed
}

packages_installed_and_removed() {
    local p deb
    if [ -n "${PWCODE_IN_THROWAWAY_ROOT:-}" ]; then
        # shellcheck disable=SC2086
        dpkg --purge --force-depends $packages >/dev/null 2>&1 || true
        rm -rf /usr/include/pwcode.h /usr/include/pwcode.hpp /usr/lib/libpwcode.* "/usr/$libdir"/libpwcode.* \
            /usr/lib/python3/dist-packages/pwcode /usr/bin/pwcode /etc/pwcode /usr/local/bin/pwcode
        # The packages' scripts talk to systemd where it runs: here they
        # find none, so that the host's service manager is never touched.
        if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 pwcode-no-manager /run/systemd; fi
    fi
    rm -f "$build"/*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    local debs=()
    for p in $packages; do
        deb=$(ls "$build/${p}_${version}_"*.deb) || fail "no package $p"
        debs+=("$deb")
        lintian --fail-on error "$deb" 2>/dev/null || fail "lintian reports errors in $deb"
    done
    [ "$(dpkg-deb -f "$build/libpwcode-dev_${version}_"*.deb Depends)" = "libpwcode1 (= $version)" ] ||
        fail "libpwcode-dev does not depend on libpwcode1 $version"
    dpkg-deb -f "$build/python3-pwcode_${version}_"*.deb Depends | grep -qF "libpwcode1 (= $version)" ||
        fail "python3-pwcode does not depend on libpwcode1 $version"

    # A check stopped halfway purges what it installed (in a throwaway root
    # that goes with it by itself).
    [ -n "${PWCODE_IN_THROWAWAY_ROOT:-}" ] || touch "$work/installed"
    $SUDO dpkg -i "${debs[@]}" >/dev/null
    cp -r "$src/examples" "$work/system-pkg-config"
    make -s -C "$work/system-pkg-config" >/dev/null
    run_examples "$work/system-pkg-config"
    cp -r "$src/examples" "$work/system-find-package"
    cmake -S "$work/system-find-package" -B "$work/system-find-package/build" -G Ninja >/dev/null
    cmake --build "$work/system-find-package/build" >/dev/null
    run_examples "$work/system-find-package/build"
    [ "$(PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$src/examples/example.py" "$src/examples/app.conf" \
        "$src/examples/example.key")" = 13 ] || fail "example.py against the package"

    # shellcheck disable=SC2086
    $SUDO dpkg --purge $packages >/dev/null
    rm -f "$work/installed"
    for p in /usr/include/pwcode.h "/usr/$libdir/libpwcode.so.1" "/usr/$libdir/libpwcode.a" /usr/lib/python3/dist-packages/pwcode \
        /usr/bin/pwcode /etc/pwcode; do
        [ ! -e "$p" ] || fail "$p is still there after dpkg --purge"
    done
}

export -f fail run_examples build_library thread_sanitizer installed_library usr_local_route abi_check debian_packages \
    packages_installed_and_removed
step "library build" 900 build_library
step "ThreadSanitizer" 900 thread_sanitizer
step "installed library, moved" 600 installed_library
step "the README's /usr/local route, in a throwaway root" 300 usr_local_route
step "ABI against the baseline" 600 abi_check
step "Debian packages" 600 debian_packages
echo "library check passed"
