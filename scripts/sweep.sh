#!/usr/bin/env bash
# Runs the whole write fault sweep (tests/data/WriteFaultSweepE2eTest.cpp), of which CI runs a
# sample: every route of the app's requests that writes, and the log level, under every storage
# fault at each of the step's own writes or syncs, an operation under a fault a test process of
# its own, several at once. It prints each
# operation's and fault's line and the counts of the whole: cases run, passed and failed. Each
# test's output, with what differed in each failed case, stays in BUILD/write-fault-sweep/.
# Exits non-zero when a case or a test failed.
#   bash scripts/sweep.sh [build folder, build/asan by default] [tests at once, 4 by default]
# HL_WRITE_FAULT_SWEEP=FIRST-LAST runs, of each test, only the cases whose n is in that range.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
jobs=${2:-4}
cmake --build "$build" --target write_fault_sweep_e2e_test
test=$build/tests/data/write_fault_sweep_e2e_test
out=$build/write-fault-sweep
rm -rf "$out"
mkdir -p "$out"
export HL_WRITE_FAULT_SWEEP=${HL_WRITE_FAULT_SWEEP:-all}
# "WriteFaultSweep." and then "  AnswerViewAndFileAgree/roomAddWritesNoSpace  # GetParam() ...".
"$test" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' >"$out/tests"
# A whole test may take many minutes: as many cases as the operation makes calls.
xargs -P "$jobs" -I{} sh -c '"$1" --gtest_filter="$2" >"$3/${2##*/}.log" 2>&1 || echo "$2" >>"$3/failed-tests"' \
  sh "$test" {} "$out" <"$out/tests"
cat "$out"/*.log | grep -o 'write fault sweep: .*' | sort
if [ -s "$out/failed-tests" ]; then
  echo "failed tests:"
  sort "$out/failed-tests"
fi
cat "$out"/*.log | grep -o 'write fault sweep: .*' | awk -v tests="$(wc -l <"$out/tests")" '
  { for (i = 1; i < NF; ++i) { if ($i == "cases") run += $(i + 1); if ($i == "passed") passed += $(i + 1);
                                if ($i == "failed") failed += $(i + 1) } }
  END { printf "write fault sweep: %d tests, cases run %d, passed %d, failed %d\n", tests, run, passed, failed
        exit failed > 0 }' && [ ! -s "$out/failed-tests" ]
