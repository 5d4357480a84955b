#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Key rotation where digit texts live, beyond the test suite:
#   1. a 100 MB tree of configuration files rekeyed in place with -r: the
#      result must equal the expected tree byte for byte, peak memory must
#      stay under ROTATION_MAX_RSS_KB (32 MiB by default) whatever the tree's
#      size, and a second run must change nothing;
#   2. the Ansible collection: ansible-test sanity (the tests that run
#      offline; yamllint and pycodestyle from Debian stand in for the ones
#      that would download their tools), then the tarball that the build
#      makes with ansible-galaxy installed with `ansible-galaxy collection
#      install` into a scratch collections path, and the integration test
#      against several local hosts run on the copy that the README's
#      install line puts into another, empty one (with
#      applications starting in a loop on the hosts during the playbook's
#      runs: not one may fail).
# Every step is bounded in time and says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${ROTATION_BUILD_DIR:-build/rotation}")
megabytes=${ROTATION_MB:-100}
max_rss_kb=${ROTATION_MAX_RSS_KB:-32768}

step() {  # seconds, name, then the command (a function of this script, exported)
  local limit=$1 name=$2 start=$SECONDS status=0
  shift 2
  echo "rotation: $name ..."
  timeout "$limit" bash -e -u -o pipefail -c '"$@"' bash "$@" || status=$?
  echo "rotation: $name: status $status, $((SECONDS - start)) s"
  return "$status"
}

install_packages() {
  bash .ci/install-packages ansible-core ansible-lint shellcheck yamllint pycodestyle time jq
}
export -f install_packages
step 900 "install ansible-core, ansible-lint, shellcheck, yamllint, pycodestyle, jq" install_packages

build_program() {
  # GCC 12 reports a false overlap (-Wrestrict) in platform/posix/output_target.cpp
  # when optimising; the release flags otherwise as the preset has them.
  # A build that is there already (CI's release build) is used as it is.
  [ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong -Wno-restrict" >/dev/null
  cmake --build "$build" --target pwcode ansible_collection >/dev/null
}
export -f build_program
export build
step 900 "build pwcode and the Ansible collection" build_program
export pwcode=$build/pwcode megabytes max_rss_kb

work=$(mktemp -d)
export work
trap 'rm -rf "$work"' EXIT
(umask 077 && printf 'K3y-7ch\n' >"$work/old.key" && printf 'N3w-k3y\n' >"$work/new.key")

# The tree: directories of properties, YAML, XML and env files, CR LF in
# some, Latin-1 and UTF-8 text, decoys (20-digit numbers and timestamps),
# and one password a few hundred bytes apart. The same passwords encoded
# under each key make the tree as it is and as it must become.
make_tree() {
  local count=$((megabytes * 1024 * 1024 / 165))
  head -c $((count * 12)) /dev/urandom | base64 -w 16 | head -n "$count" >"$work/passwords"
  "$pwcode" encode --lines -k "$work/old.key" <"$work/passwords" >"$work/old.txt"
  "$pwcode" encode --lines -k "$work/new.key" <"$work/passwords" >"$work/new.txt"
  /usr/bin/python3 - "$work" <<'PYTHON'
import os, sys
work = sys.argv[1]
old = open(os.path.join(work, 'old.txt')).read().split()
new = open(os.path.join(work, 'new.txt')).read().split()
kinds = [('properties', 'db.password{i}={d}\r\n# r\xe9gion caf\xe9 {i}\r\nacct.{i}=1234567890123456{i4}\r\n', 'latin-1'),
         ('yaml', '  user{i}:\n    password: "{d}"\n    created: 2026121422{i4}123456\n    note: "\u00fcber"\n', 'utf-8'),
         ('xml', '<entry id="{i}"><password>{d}</password><phone>+49301234{i4}</phone></entry>\n', 'utf-8'),
         ('env', 'PASSWORD_{i}={d}\nSERIAL_{i}=9876543210{i4}{i4}00\nPATH_{i}=/usr/local/bin\n', 'utf-8')]
per_file = 500
for n in range(0, len(old), per_file):
    f = n // per_file
    ext, line, encoding = kinds[f % 4]
    folder = os.path.join(work, '%s', 'd%02d' % (f % 37), 's%d' % (f % 3))
    parts = {'before': [], 'after': []}
    for i in range(n, min(n + per_file, len(old))):
        i4 = '%04d' % (i % 10000)
        parts['before'].append(line.format(i=i, d=old[i], i4=i4))
        parts['after'].append(line.format(i=i, d=new[i], i4=i4))
    for which in ('before', 'after'):
        d = folder % ('tree' if which == 'before' else 'expected')
        os.makedirs(d, exist_ok=True)
        text = ''.join(parts[which])
        if f % 5 == 0:
            text = text.rstrip('\n')  # no line end at the end
        with open(os.path.join(d, 'f%05d.%s' % (f, ext)), 'wb') as out:
            out.write(text.encode(encoding))
PYTHON
  rm -f "$work/passwords" "$work/old.txt" "$work/new.txt"
  echo "rotation: tree of $(find "$work/tree" -type f | wc -l) files, $(du -sm "$work/tree" | cut -f1) MB"
}
export -f make_tree
step 600 "make a ${megabytes} MB tree" make_tree

rekey_tree() {
  /usr/bin/time -f %M -o "$work/rekey.rss" \
    "$pwcode" rekey --in-place -r -k "$work/old.key" --new-key-file "$work/new.key" "$work/tree" \
    >"$work/rekey.out" 2>"$work/rekey.err"
  tail -n 1 "$work/rekey.out"
  local rss
  rss=$(tail -n 1 "$work/rekey.rss")
  echo "rotation: peak RSS $rss KiB"
  if ((rss > max_rss_kb)); then
    echo "rotation: rekeying the tree needed more than $max_rss_kb KiB" >&2
    return 1
  fi
  diff -r "$work/tree" "$work/expected" >/dev/null || { echo "rotation: the tree is not as expected" >&2; return 1; }
  # The decoys of the right length are named, and nothing else is said.
  if grep -v ': a digit run that no given key decodes$' "$work/rekey.err" >&2; then
    echo "rotation: unexpected messages" >&2
    return 1
  fi
  echo "rotation: $(wc -l <"$work/rekey.err") decoys named"
}
export -f rekey_tree
step 900 "rekey the tree in place" rekey_tree

rekey_again() {
  # The decoys are named again on standard error, one line each: counted, not shown.
  "$pwcode" rekey --in-place -r -k "$work/old.key" --new-key-file "$work/new.key" "$work/tree" >"$work/again.out" \
    2>"$work/again.err"
  tail -n 1 "$work/again.out"
  echo "rotation: $(wc -l <"$work/again.err") decoys named again"
  grep -q '; nothing to change$' "$work/again.out"
  "$pwcode" scan -r -k "$work/new.key" -k "$work/old.key" "$work/tree" >/dev/null
}
export -f rekey_again
step 900 "rekey the tree again, then scan it" rekey_again
rm -rf "$work/tree" "$work/expected"

sanity() {
  local root=$work/sanity/ansible_collections/pwcode/rotation
  mkdir -p "$root"
  cp -r ansible/. "$root"
  # ansible-test looks at the files that version control knows.
  (cd "$root" && git init -q && git add -A)
  # These install their tools from the network into virtual environments.
  local skip=(ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint) s args=()
  for s in "${skip[@]}"; do args+=(--skip-test "$s"); done
  (cd "$root" && ansible-test sanity --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    "${args[@]}")
  # As ansible-test runs it: imports follow the documentation blocks.
  pycodestyle --max-line-length 160 --ignore E402,W503,W504 ansible/plugins
  yamllint -d '{extends: default, rules: {line-length: {max: 160}, truthy: disable}}' ansible
  # ansible-doc exits 0 for a module it does not find: its answer is read.
  ansible-doc -M ansible/plugins/modules --json pwcode_rekey |
    /usr/bin/python3 -c 'import json, sys; sys.exit(not json.load(sys.stdin).get("pwcode_rekey", {}).get("doc"))'
  # Every filter the collection has, documented by its fully qualified name.
  local filters name
  filters=$(/usr/bin/python3 -c 'import re, sys; print(" ".join(sorted(re.findall(r"\x27(pwcode_\w+)\x27: pwcode_", open(sys.argv[1]).read()))))' \
    ansible/plugins/filter/pwcode.py)
  [[ -n $filters ]] || { echo "rotation: no filters found in ansible/plugins/filter/pwcode.py" >&2; return 1; }
  for name in $filters; do
    ANSIBLE_COLLECTIONS_PATH=$work/sanity ANSIBLE_HOME=$work/ansible-doc-home \
      ansible-doc -t filter --json "pwcode.rotation.$name" |
      /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin).get(sys.argv[1], {}).get("doc") or {}
sys.exit(not (d.get("short_description") and d.get("author")))' "pwcode.rotation.$name" ||
      { echo "rotation: ansible-doc has no documentation of the filter $name" >&2; return 1; }
  done
  echo "rotation: ansible-doc documents the filters $filters"
  # ansible-lint with the production profile, on the collection as the
  # tarball is made (galaxy.yml from its template) with its examples; its
  # cache and the collection it installs for itself go to the scratch home.
  cp ansible/galaxy.yml.in "$root/galaxy.yml"
  sed -i "s/@PROJECT_VERSION@/$("$pwcode" --version | sed 's/^pwcode //')/" "$root/galaxy.yml"
  rm "$root/galaxy.yml.in"
  (cd "$root" && git add -A && HOME=$work/lint-home ANSIBLE_HOME=$work/lint-home/.ansible ANSIBLE_COLLECTIONS_PATH=$work/sanity \
    ansible-lint --offline --profile production --nocolor)
}
export -f sanity
step 600 "ansible-test sanity (offline tests), pycodestyle, yamllint, ansible-doc, ansible-lint" sanity

install_collection() {
  # The tarball carries the version of the program built beside it.
  local version tarball
  version=$("$pwcode" --version)
  tarball=$build/pwcode-rotation-${version#pwcode }.tar.gz
  [[ -f $tarball ]] || { echo "rotation: the build made no $tarball" >&2; return 1; }
  # What a collection must carry, and the tests it must not.
  local listing
  listing=$(tar -tzf "$tarball")
  for f in LICENSE changelogs/changelog.yaml README.md plugins/filter/pwcode_encode.yml examples/credential-server.yml; do
    grep -qx "$f" <<<"$listing" || { echo "rotation: $f is not in the tarball" >&2; return 1; }
  done
  if grep -q '^tests/' <<<"$listing"; then echo "rotation: the tarball holds tests/" >&2; return 1; fi
  ANSIBLE_HOME=$work/ansible-home ANSIBLE_COLLECTIONS_PATH=$work/collections \
    ansible-galaxy collection install --offline -p "$work/collections" "$tarball"
  bash .ci/collection-resolves "$work/collections"
}
export -f install_collection
step 300 "ansible-galaxy collection install from the tarball" install_collection

# The integration test installs the collection again, with the README's
# line, into a collections path of its own that does not hold it yet.
mkdir "$work/readme-collections"
step 1200 "Ansible integration test on local hosts, the installed collection" \
  bash ansible/tests/integration/run.sh "$build" "$work/readme-collections"
