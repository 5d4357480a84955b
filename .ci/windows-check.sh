#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: cross-built with MinGW-w64, the suite run under Wine,
# the zip made (`cmake --workflow --preset windows`); then the programs
# need only DLLs that Windows itself has, and the zip holds exactly the
# program, its manual as text and HTML, and the README.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
fail() { echo "windows check: $*" >&2; exit 1; }

bash .ci/install-windows-deps
# Wine's server now and then refuses a program that starts just as it
# ends ("wine client error:0: recvmsg: Connection reset by peer", before
# the program runs): the windows test preset runs a failed test once more,
# and a test fails only if it fails twice.
# Each test has its own time limit (the test preset's); this bounds the
# build and the Wine prefix's first start as well.
timeout 3600 cmake --workflow --preset windows

# A DLL that Wine's own system directory lacks would have to be shipped:
# the MinGW runtime (libstdc++, libgcc, winpthreads) must be linked in.
system32=$build/wine/drive_c/windows/system32
[ -d "$system32" ] || fail "no Wine prefix in $build/wine"
programs=("$build"/bin/*.exe)
for program in "${programs[@]}"; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p'); do
        [ "$dll" = libpwcode.dll ] && continue  # the library's own tests
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll")" ] || fail "$program needs $dll, which Windows does not have"
    done
done

zip=$build/pwcode-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)-windows-x86_64.zip
[ -f $build/bin/pwcode.exe ] || fail "pwcode.exe was not built"
expected="LICENSE README.md pwcode.exe pwcode.html pwcode.txt"
content=$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ')
[ "$content" = "$expected " ] || fail "$zip holds: $content; expected: $expected"
if grep -q $'\b' $build/pwcode.txt; then fail "the text manual holds overstriking"; fi
echo "windows check: $zip holds $content"
