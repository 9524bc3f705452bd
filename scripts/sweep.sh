#!/usr/bin/env bash
# Runs the whole write fault sweep (tests/data/WriteFaultSweepE2eTest.cpp), of which CI runs a
# sample: every write of the app under every storage fault at each of its own writes or syncs.
# It prints each operation's and fault's line and the counts of the whole: cases run, passed
# and failed; the whole output stays in BUILD/write-fault-sweep.log, with what differed in each
# failed case. Exits non-zero when a case failed.
#   bash scripts/sweep.sh [build folder, build/asan by default] [tests at once, 4 by default]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
jobs=${2:-4}
cmake --build "$build" --target write_fault_sweep_e2e_test
log=$build/write-fault-sweep.log
# Each test of the sweep runs one operation under one fault; a whole one may take minutes.
(cd "$build" && HL_WRITE_FAULT_SWEEP=all ctest -V -j"$jobs" --timeout 0 -R 'WriteFaultSweep') >"$log" 2>&1 || true
grep -o 'write fault sweep: .*' "$log" | sort
grep -E 'The following tests FAILED|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|Not Run' "$log" || true
grep -o 'write fault sweep: .*' "$log" | awk '
  { for (i = 1; i < NF; ++i) { if ($i == "cases") run += $(i + 1); if ($i == "passed") passed += $(i + 1);
                                if ($i == "failed") failed += $(i + 1) } }
  END { printf "write fault sweep: cases run %d, passed %d, failed %d\n", run, passed, failed; exit failed > 0 }'
