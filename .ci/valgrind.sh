#!/usr/bin/env bash
# Runs the tests that start the real program with every start of it under
# valgrind memcheck: any memory error or leaked block fails the run. A
# wrapper takes the program's place in a debug build of its own, so the
# tests themselves run unchanged and only the program is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${VALGRIND_BUILD_DIR:-build/valgrind}")

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DPWCODE_WERROR=ON >/dev/null
# The wrapper of an earlier run must go, so that the program is linked anew.
rm -f "$build/pwcode" "$build/pwcode.real"
cmake --build "$build" -j 4 --target pwcode pwcode_tests hostile_tests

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

status=0
for tests in pwcode_tests hostile_tests; do
  "$build/tests/$tests" --gtest_brief=1 || status=1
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
