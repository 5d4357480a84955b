#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the tests that start the real program with every start of it under
# valgrind memcheck: any memory error or leaked block fails the run. The
# program comes from a debug build of its own (linked dynamically: memcheck
# cannot watch a static program's allocations), and a wrapper that starts
# it under valgrind is the program the tests start (PWCODE_PROGRAM), so
# the tests themselves run unchanged and only the program is checked. The
# tests come from VALGRIND_TESTS_DIR (CI gives the release build's) or
# from that debug build.
set -euo pipefail
cd "$(dirname "$0")/.."
# It may run before the step that installs the deeper checks' tools.
bash .ci/install-check-deps
build=$(realpath -m "${VALGRIND_BUILD_DIR:-build/valgrind}")

tests_dir=${VALGRIND_TESTS_DIR:+$(realpath "$VALGRIND_TESTS_DIR")}
testing=ON
[ -z "$tests_dir" ] || testing=OFF
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DPWCODE_WERROR=ON -DPWCODE_STATIC=OFF \
  -DBUILD_TESTING=$testing >/dev/null
# The wrapper of an earlier run must go, so that the program is linked anew.
rm -f "$build/pwcode" "$build/pwcode.real"
if [ -n "$tests_dir" ]; then cmake --build "$build" --target pwcode >/dev/null; else cmake --build "$build" >/dev/null; fi
tests_dir=${tests_dir:-$build/tests}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
mv "$build/pwcode" "$build/pwcode.real"
# The log goes to a descriptor opened here, well above the program's own:
# with --log-file it could take the place of a closed standard output.
cat >"$build/pwcode" <<WRAPPER
#!/bin/sh
exec 9>"$logs/vg.\$\$"
exec valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \\
  --errors-for-leak-kinds=definite,indirect --log-fd=9 "$build/pwcode.real" "\$@"
WRAPPER
chmod +x "$build/pwcode"

# Left out: the tests that stop the program with a signal (Ctrl-C in the
# middle of the second prompt; a filter killed while it writes). Under
# valgrind a signal that arrives while the program is blocked in a system
# call is at times never delivered, while both pass natively and under the
# sanitizers. The race against a name-swapping user, which is about
# timing: a second per start leaves nothing to race with. Keygen under a
# file-size limit of zero, and a run as another user who may not write
# here, since valgrind's own log can meet neither.
filter=-Modern.EchoComesBackAfterEndOfInputOrInterrupt:Interrupt.*:Race.*:Keygen.RemovesTheFileWhenWritingFails

# The test programs that start pwcode, each in as many shards side by side
# as there are cores, at most four: every start takes about a second under
# valgrind, and a test mostly waits for its program; more shards only
# crowd the steps that run beside this one.
shards=$(nproc)
((shards <= 4)) || shards=4
status=0
pids=()
# The hostile settings, sizes and endless inputs are left to the
# sanitizers: under memcheck they cost more than the rest together and go
# through the same code as the ordinary runs.
for tests in pwcode_tests command_tests; do
  [ -x "$tests_dir/$tests" ] || continue
  for ((shard = 0; shard < shards; ++shard)); do
    PWCODE_PROGRAM=$build/pwcode GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$tests_dir/$tests" --gtest_brief=1 \
      --gtest_filter="$filter" >"$logs/$tests.$shard.out" 2>&1 &
    pids+=("$!:$tests.$shard")
  done
done
for entry in "${pids[@]}"; do
  if wait "${entry%%:*}"; then
    echo "${entry#*:}: $(tail -n 1 "$logs/${entry#*:}.out")"
  else
    cat "$logs/${entry#*:}.out"
    status=1
  fi
done
rm -f "$build/pwcode"
mv "$build/pwcode.real" "$build/pwcode"

runs=$(find "$logs" -name 'vg.*' | wc -l)
# A run with an error wrote its report to its log; a clean one wrote nothing.
reports=$(find "$logs" -name 'vg.*' -size +0 | wc -l)
echo "valgrind: $runs runs of pwcode, $reports with a report"
if ((reports > 0)); then
  find "$logs" -name 'vg.*' -size +0 | head -n 5 | xargs cat
  status=1
fi
((runs > 0)) || { echo "valgrind: the tests started no program" >&2; status=1; }
exit "$status"
