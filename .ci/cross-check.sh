#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Other Debian architectures: for each, `cmake --workflow --preset
# linux-ARCH` cross-builds with Debian's cross compiler, runs the suite
# under qemu-user and makes the Debian packages; then
# - the digit table each wrote is byte for byte the one made on x86-64
#   (tests/digit_table.txt), and each architecture decodes every other's;
# - each package says the right Architecture and holds binaries for it,
#   and lintian --pedantic finds nothing in them that is not overridden.
# Prints the time each architecture took. Each is bounded in time.
#
# Usage: cross-check.sh [DEBIAN-ARCH...] (default: arm64 armhf i386 s390x;
# on i386 the tests with threads or that start the program are left out:
# they hang under qemu-i386, see docs/porting.md)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "cross check: $*" >&2; exit 1; }

arches=("$@")
((${#arches[@]})) || arches=(arm64 armhf i386 s390x)
bash .ci/install-cross-deps "${arches[@]}"
bash .ci/install-package-deps

# What `file` says of a binary built for each architecture.
declare -A machine=(
  [arm64]="64-bit LSB .* ARM aarch64"
  [armhf]="32-bit LSB .* ARM, EABI5"
  [i386]="32-bit LSB .* Intel 80386"
  [s390x]="64-bit MSB .* IBM S/390"
)

tables=$PWD/build/digit-tables
rm -rf "$tables"
mkdir -p "$tables"
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)} CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for arch in "${arches[@]}"; do
  start=$SECONDS
  rm -f build/linux-"$arch"/*.deb
  PWCODE_DIGIT_TABLE_OUT=$tables/$arch.txt timeout 900 cmake --workflow --preset "linux-$arch" \
    || fail "$arch: the workflow failed"
  echo "== cross check: linux-$arch: $((SECONDS - start)) s"
done

echo "== cross check: the digit tables"
for arch in "${arches[@]}"; do
  [ -s "$tables/$arch.txt" ] || fail "$arch wrote no digit table"
  cmp tests/digit_table.txt "$tables/$arch.txt" || fail "$arch made other digits than x86-64"
done
for arch in "${arches[@]}"; do
  others=$(printf '%s\n' "${arches[@]}" | { grep -vx "$arch" || true; } | sed "s|.*|$tables/&.txt|" | paste -sd:)
  PWCODE_DIGIT_TABLES_IN=$others ctest --test-dir "build/linux-$arch" -R '^DigitTable[.]Decodes' \
    --output-on-failure --no-tests=error >/dev/null || fail "$arch does not decode the other tables"
done
echo "digit tables: x86-64 and ${arches[*]} identical, each decoded on every architecture"

echo "== cross check: no x86 vector code elsewhere"
# The vector paths' symbols, which are in every x86-64 build's library.
vector_code='idea_lanes_(sse2|avx2|avx512)|(format|parse)_digit_groups_avx'
for arch in "${arches[@]}"; do
  library=build/linux-$arch/libpwcode.a
  [ -f "$library" ] || fail "$arch: no $library"
  if grep -aEq "$vector_code" "$library"; then fail "$arch: $library holds x86 vector code"; fi
done
echo "the libraries for ${arches[*]} hold the portable path only"

echo "== cross check: the packages"
for arch in "${arches[@]}"; do
  debs=(build/linux-"$arch"/*.deb)
  [ "${#debs[@]}" -ge 4 ] || fail "$arch: ${#debs[@]} packages: ${debs[*]}"
  for deb in "${debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package)
    expected=$arch
    case $package in python3-pwcode | ansible-collection-*) expected=all ;; esac
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$expected" ] || fail "$deb: Architecture is not $expected"
    content=$(mktemp -d)
    dpkg-deb -x "$deb" "$content"
    while IFS= read -r binary; do
      kind=$(file -b "$binary")
      [[ $kind == ELF* ]] || continue
      grep -Eq "${machine[$arch]}" <<<"$kind" || fail "$deb: ${binary#"$content"} is $kind"
      echo "$package ($expected): ${binary#"$content"}: ${kind%%, BuildID*}"
    done < <(find "$content" -type f)
    rm -rf "$content"
  done
  # lintian --pedantic as on the native packages: any tag the packages
  # neither fix nor override fails.
  lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
    --fail-on error,warning,info,pedantic,experimental "${debs[@]}" 2>/dev/null ||
    fail "$arch: lintian reports tags (above) that the packages neither fix nor override"
  echo "$arch: lintian --pedantic: no tag left"
done
