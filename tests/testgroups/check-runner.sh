#!/usr/bin/env bash
# check-runner.sh RUNNER LEAKS COMMAND...: runs the runner of the tests (cmake/RunTestGroup.sh)
# on the fixture program COMMAND (GroupFixture.cpp, behind the emulator if any) as CTest runs a
# test, and checks its verdict and account: a group whose cases pass or skip passes, with the
# skipped case named and logged; one whose cases also exit, fail, crash and hang fails, each case
# named with what became of it, the cases after the exit and the crash run all the same.
# LEAKS (ON where the build checks for leaks): a case that leaks fails its process at its exit.
set -uo pipefail
runner=$1 leaks=$2
shift 2
command=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/cases" <<'CASES'
Good GroupFixture.Passes
Good GroupFixture.Skips
Bad GroupFixture.Passes
Bad GroupFixture.Skips
Bad GroupFixture.Exits
Bad GroupFixture.FailsAfterTheExit
Bad GroupFixture.Crashes
Bad GroupFixture.Hangs
Bad GroupFixture.NeverStarts
Leak GroupFixtureLeak.LeaksMemory
CASES
failures=0

# expect GROUP SECONDS FILTER STATUS ACCOUNT: runs GROUP as CTest would and compares its exit
# status ("passed" or "failed") and its account (its lines that start with a verdict) with
# STATUS and ACCOUNT.
expect() {
  local group=$1 seconds=$2 filter=$3 status=$4 expected=$5 output account verdict=passed
  output=$(bash "$runner" "$work/cases" "$group" "$seconds" "$work/skipped" "$filter" "${command[@]}" 2>&1) ||
    verdict=failed
  account=$(grep -E '^(SKIPPED|FAILED|NO RESULT|NOT RUN|PROCESS FAILED): ' <<<"$output")
  if [ "$verdict" != "$status" ] || [ "$account" != "$expected" ]; then
    printf '==== %s %s, expected %s; its account:\n%s\n==== expected:\n%s\n==== its output:\n%s\n' \
      "$group" "$verdict" "$status" "$account" "$expected" "$output"
    failures=$((failures + 1))
  fi
}

expect Good 60 'GroupFixture.Passes:GroupFixture.Skips' passed 'SKIPPED: GroupFixture.Skips'
# The hang's time-out is short: all runs of a group share it.
expect Bad 5 'GroupFixture.*' failed "SKIPPED: GroupFixture.Skips
NO RESULT: GroupFixture.Exits: its process exited with status 0
FAILED: GroupFixture.FailsAfterTheExit
NO RESULT: GroupFixture.Crashes: its process was killed by signal ABRT
NO RESULT: GroupFixture.Hangs: still running at the time-out (5 s for the group): stopped
NOT RUN: GroupFixture.NeverStarts: the time-out came while GroupFixture.Hangs ran"
if [ "$(sort -u "$work/skipped")" != GroupFixture.Skips ]; then
  echo "==== the skip log holds: $(cat "$work/skipped"), not GroupFixture.Skips"
  failures=$((failures + 1))
fi
if [ "$leaks" = ON ]; then
  expect Leak 60 'GroupFixtureLeak.*' failed "PROCESS FAILED: the process that ran --gtest_filter=GroupFixtureLeak.* \
reported a leak at its exit, after its cases reported: LeakSanitizer's report above names where the leaked memory \
was allocated"
fi
[ "$failures" -eq 0 ]
