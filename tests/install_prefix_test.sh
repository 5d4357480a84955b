#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` of this build into prefixes that are long (200
# characters, longer than any Python site directory) or hold a space: the
# program, its key file's directory and the Python module are all there,
# and the installed program looks for its key beside its prefix; the
# install says where the units went, systemd not looking there. As root,
# also in a mount namespace whose /etc is a throwaway overlay holding
# /etc/pwcode/key, as a package installed beside this install leaves it:
# the install says so, and so does the program that finds no key, for
# root and for a service account that cannot search this install's key
# directory.
# Usage: install_prefix_test.sh BUILD-DIRECTORY [python]
set -euo pipefail
build=$(realpath "$1")
python=${2:-}
unset PWCODE_KEY PWCODE_KEY_FILE DESTDIR
fail() { echo "install prefix: FAIL: $*" >&2; exit 1; }

if [[ ${PWCODE_THROWAWAY_ETC:-} == "$$" ]]; then
  # In the namespace: /etc as an overlay on a tmpfs that ends with it.
  scratch=$2
  mount -t tmpfs -o mode=0700 pwcode-scratch "$scratch/etc-changes"
  mkdir "$scratch/etc-changes/upper" "$scratch/etc-changes/work"
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc-changes/upper,workdir=$scratch/etc-changes/work" /etc
  mkdir -p /etc/pwcode
  printf 'OtherKy\n' >/etc/pwcode/key
  chmod 600 /etc/pwcode/key
  prefix=$scratch/beside
  out=$(cmake --install "$build" --prefix "$prefix" 2>&1) || fail "install beside /etc/pwcode/key: $out"
  [[ $out == *"/etc/pwcode/key exists, another installation's key file; this pwcode ($prefix/bin/pwcode) reads $prefix/etc/pwcode/key"* ]] ||
    fail "the install does not say that /etc/pwcode/key is another installation's: $out"
  status=0
  err=$("$prefix/bin/pwcode" encode x 2>&1 >/dev/null) || status=$?
  [[ $status -eq 3 && $err == *"$prefix/etc/pwcode/key; /etc/pwcode/key exists: another installation's key file"* ]] ||
    fail "without its key file, the program does not name /etc/pwcode/key: $err"
  # A service account that reads the package's key (here in its group), as
  # services do where /usr/local/bin comes first on PATH: this install's
  # key directory (0750, root's) cannot even be searched by it.
  if command -v setpriv >/dev/null; then
    chmod 755 "$scratch"
    chgrp 65534 /etc/pwcode /etc/pwcode/key
    chmod 750 /etc/pwcode
    chmod 640 /etc/pwcode/key
    status=0
    err=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$prefix/bin/pwcode" encode x 2>&1 >/dev/null) ||
      status=$?
    [[ $status -eq 3 && $err == *"$prefix/etc/pwcode/key"*"/etc/pwcode/key exists: another installation's key file"* ]] ||
      fail "a service account without this install's key file is not told of /etc/pwcode/key: $err"
  fi
  # With its own key file there, the install has nothing to say.
  cp -p /etc/pwcode/key "$prefix/etc/pwcode/key"
  out=$(cmake --install "$build" --prefix "$prefix" 2>&1)
  [[ $out != *"another installation"* ]] || fail "the install warns with a key file of its own: $out"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
long=$work/long
while ((${#long} < 200)); do long+=/a-rather-long-install-prefix; done
long=${long:0:200}
for prefix in "$long" "$work/with space/pwcode 1.3"; do
  out=$(cmake --install "$build" --prefix "$prefix" 2>&1) || fail "cmake --install --prefix '$prefix' failed: $out"
  [[ -x $prefix/bin/pwcode ]] || fail "no bin/pwcode under '$prefix'"
  # systemd does not look there: the install says where the units went
  # and how to link them.
  units=$prefix/lib/systemd/system
  [[ -f $units/pwcode-credentials.socket && -f $units/pwcode-credentials.service ]] ||
    fail "no credential server units in '$units'"
  [[ $out == *"The credential server's units are in $units, where systemd does not look for units: as root, systemctl link $units/pwcode-credentials.socket $units/pwcode-credentials.service"* ]] ||
    fail "the install into '$prefix' does not say how to link its units: $out"
  [[ -d $prefix/etc/pwcode && $(stat -c %a "$prefix/etc/pwcode") == 750 ]] || fail "no etc/pwcode, mode 750, under '$prefix'"
  module=$prefix/lib/python3/dist-packages
  [[ -f $module/pwcode/__init__.py && -f $module/pwcode/_location.py ]] || fail "no Python module under '$prefix'"
  "$prefix/bin/pwcode" --help | grep -qF "for this program: $prefix/etc/pwcode/key" ||
    fail "the program installed under '$prefix' does not look for its key there"
  if [[ -n $python ]]; then
    version=$(env -u LD_LIBRARY_PATH PYTHONPATH="$module" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
      'import pwcode; print(pwcode.version())') || fail "the module under '$prefix' does not load its library"
    [[ -n $version ]] || fail "no version from the module under '$prefix'"
  fi
done
echo "install prefix: a prefix of ${#long} characters and one with spaces"

if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null; then
  echo "install prefix: another installation's key file needs root (for a mount namespace): skipped"
  exit 0
fi
mkdir "$work/etc-changes"
unshare --mount --propagation private bash -c \
  'PWCODE_THROWAWAY_ETC=$$ exec bash "$0" "$@"' "$0" "$build" "$work"
echo "install prefix: beside /etc/pwcode/key, the install and the program say so"
