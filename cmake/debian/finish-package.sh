#!/bin/sh
# SPDX-License-Identifier: MIT
# Finishes a Debian package that cpack made, with what CPack cannot write:
# the Multi-Arch field, Static-Built-Using for a statically linked program
# (the source packages of the C and C++ runtime libraries linked into it,
# as installed on the build machine), the package's lintian overrides
# (PACKAGE/lintian-overrides, and .ARCH for one architecture's build,
# .static for a statically linked program), and
# binaries without the compilers' .comment section. The library package's
# ldconfig calls give way to its trigger. The checksums and installed size
# are worked out again and the package rebuilt in place.
#
# Usage: finish-package.sh DEB OBJCOPY CC DEBIAN-DIR
set -eu
deb=$1 objcopy=$2 cc=$3 here=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -R "$deb" "$root"
package=$(dpkg-deb -f "$deb" Package)

fields=
case $package in
libpwcode1)
    rm -f "$root/DEBIAN/postinst" "$root/DEBIAN/postrm"
    fields="Multi-Arch: same"
    ;;
libpwcode-dev) fields="Multi-Arch: same" ;;
pwcode) fields="Multi-Arch: foreign" ;;
esac

find "$root" -path "$root/DEBIAN" -prune -o -type f -print | while IFS= read -r file; do
    case $(head -c 8 "$file" | od -An -c | tr -d ' \n') in
    177ELF* | '!<arch>\n') "$objcopy" -D --remove-section=.comment "$file" ;;
    esac
done

overrides=$work/overrides
: >"$overrides"
arch=$(dpkg-deb -f "$deb" Architecture)
for file in lintian-overrides "lintian-overrides.$arch"; do
    if [ -f "$here/$package/$file" ]; then cat "$here/$package/$file" >>"$overrides"; fi
done
program=$root/usr/bin/pwcode
if [ -f "$program" ] && file -b "$program" | grep -Eq 'static(-pie)? linked|statically linked'; then
    # What lintian says of a statically linked program only.
    cat "$here/$package/lintian-overrides.static" >>"$overrides"
    sources=$(for library in libc.a libstdc++.a libgcc.a libgcc_eh.a; do
        path=$(realpath -s "$("$cc" -print-file-name=$library)")
        owner=$(dpkg-query -S "$path" | sed -n '1s/: .*//p')
        [ -n "$owner" ] || { echo "finish-package: no package owns $path" >&2; exit 1; }
        dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "$owner"
    done | LC_ALL=C sort -u | paste -sd, | sed 's/,/, /g')
    [ -n "$sources" ] || exit 1
    fields="$fields${fields:+
}Static-Built-Using: $sources"
fi

if [ -s "$overrides" ]; then
    mkdir -p "$root/usr/share/lintian/overrides"
    install -m 0644 "$overrides" "$root/usr/share/lintian/overrides/$package"
fi

(cd "$root" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort |
    while IFS= read -r file; do md5sum "$file"; done) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
# As dpkg-gencontrol counts: each file's size in KiB rounded up, one for
# anything else.
size=$(cd "$root" && find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\n' |
    awk '{ n += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print n + 0 }')
awk -v size="$size" -v fields="$fields" '
    /^Installed-Size:/ { print "Installed-Size: " size; next }
    /^(Multi-Arch|Static-Built-Using):/ { next }
    /^Description:/ && fields != "" { print fields; fields = "" }
    { print }' "$root/DEBIAN/control" >"$work/control"
cat "$work/control" >"$root/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
