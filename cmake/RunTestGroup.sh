#!/usr/bin/env bash
# RunTestGroup.sh CASES GROUP SECONDS SKIP_LOG FILTER COMMAND...: runs the CTest test GROUP, some
# cases of a GoogleTest program (cmake/TestGroups.cmake adds the tests), and fails unless every
# case that CASES lists for GROUP (lines "GROUP Suite.Case") reported a result. COMMAND (the
# program, behind the cross build's emulator if any) runs with --gtest_filter=FILTER, an XML
# report and GoogleTest's premature-exit file: a process that ends in the midst of its cases (a
# crash, an exit, a sanitizer's report) writes no report, so its output's "[ RUN ]" lines name
# the case it ended in, and the cases after it run in a process of their own. All runs together
# are held to SECONDS: at that time-out the running case is named and stopped, with what its
# process started. Skipped cases are named and added to SKIP_LOG, which the end of a CTest run
# prints (CTestCustom.cmake). It runs here, never under the emulator, so it judges the same way
# for every build.
set -uo pipefail
cases_file=$1 group=$2 seconds=$3 skip_log=$4 filter=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# timeout(1) runs the cases in a process group of its own, which its time-out stops whole (the
# daemons and brokers the cases started with it): a signal that stops the runner (CTest's own
# time-out, an interrupt) is passed on to it.
program=""
trap '[ -z "$program" ] || kill -TERM "$program" 2>/dev/null; exit 1' INT TERM HUP
deadline=$((SECONDS + seconds))

mapfile -t listed < <(awk -v group="$group" '$1 == group { print $2 }' "$cases_file")
if [ ${#listed[@]} -eq 0 ]; then
  echo "NO CASES: $cases_file lists none for $group"
  exit 1
fi
# A listed case's outcome: "passed", "failed", "skipped", or why it has none.
declare -A outcome
process_failures=() never_run="no process ran it"

# xml_outcomes FILE: "Suite.Case passed|failed|skipped" for each case the report holds. An
# opening tag is one line; a case's failures follow it.
xml_outcomes() {
  awk 'function attribute(name) {
         if (!match($0, " " name "=\"[^\"]*\"")) return ""
         return substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
       }
       function flush() { if (current != "") print current, verdict; current = "" }
       /^ *<testcase / {
         flush()
         if (attribute("status") != "run") next
         current = attribute("classname") "." attribute("name")
         verdict = attribute("result") == "skipped" ? "skipped" : "passed"
       }
       /^ *<failure / { verdict = "failed" }
       END { flush() }' "$1"
}

# output_outcomes FILE: "Suite.Case passed|failed|skipped" for each case whose end the output
# shows, and "Suite.Case running" for the one started last without an end.
output_outcomes() {
  sed -nE 's/.*\[ *(RUN|OK|FAILED|SKIPPED) *\] ([^ ,]+).*/\1 \2/p' "$1" |
    awk '$1 == "RUN" { running = $2; next }
         { print $2, ($1 == "OK" ? "passed" : tolower($1)); if ($2 == running) running = "" }
         END { if (running != "") print running, "running" }'
}

# timed_out STATUS: whether timeout(1) stopped the process (its status, or that of its kill
# when the process outlived the signal).
timed_out() { [ "$1" -eq 124 ] || { [ "$1" -eq 137 ] && [ "$SECONDS" -ge "$deadline" ]; }; }

# how_it_ended STATUS: the end of a process that wrote no report, as its exit status tells it.
how_it_ended() {
  local status=$1
  if timed_out "$status"; then
    echo "still running at the time-out ($seconds s for the group): stopped"
  elif [ "$status" -gt 128 ]; then
    echo "its process was killed by signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
  else
    echo "its process exited with status $status"
  fi
}

# run_once FILTER COMMAND...: runs the cases FILTER selects and records their outcomes. Succeeds
# when the process ended in the midst of a case and others may be left to run.
run_once() {
  local filter=$1 report=$work/report.xml running=$work/running status case verdict left
  shift
  rm -f "$report" "$running"
  left=$((deadline - SECONDS))
  if [ "$left" -le 0 ]; then
    never_run="no time was left for it"
    return 1
  fi
  # Its output goes to a file, shown when it ends: a process it started and left behind would
  # hold a pipe open past its end.
  TEST_PREMATURE_EXIT_FILE=$running timeout --kill-after=10 "$left" \
    "$@" "--gtest_filter=$filter" "--gtest_output=xml:$report" --gtest_color=no >"$work/output" 2>&1 &
  program=$!
  wait "$program"
  status=$?
  program=""
  cat "$work/output"
  if [ -f "$report" ]; then
    local failures=0
    while read -r case verdict; do
      [ -n "${outcome[$case]+set}" ] || continue
      outcome[$case]=$verdict
      [ "$verdict" != failed ] || failures=$((failures + 1))
    done < <(xml_outcomes "$report")
    never_run="the report of the process that ran --gtest_filter=$filter does not name it"
    # Its cases reported, and the process failed otherwise than GoogleTest does for a failed
    # case: at its exit (a leak report, a destructor), after them.
    if grep -q "ERROR: LeakSanitizer" "$work/output"; then
      process_failures+=("the process that ran --gtest_filter=$filter reported a leak at its exit, after its cases \
reported: LeakSanitizer's report above names where the leaked memory was allocated")
    elif [ "$status" -ne 0 ] && { [ "$failures" -eq 0 ] || [ "$status" -ne 1 ]; }; then
      process_failures+=("the process that ran --gtest_filter=$filter failed after its cases reported: $(how_it_ended "$status")")
    fi
    return 1
  fi
  local ended=""
  while read -r case verdict; do
    [ -n "${outcome[$case]+set}" ] || continue
    if [ "$verdict" = running ]; then
      ended=$case
      outcome[$case]=$(how_it_ended "$status")
    else
      outcome[$case]=$verdict
    fi
  done < <(output_outcomes "$work/output")
  if [ -z "$ended" ]; then
    if [ -f "$running" ]; then
      process_failures+=("the process that ran --gtest_filter=$filter ended outside its cases: $(how_it_ended "$status")")
    else
      process_failures+=("the process for --gtest_filter=$filter ended before running its cases: $(how_it_ended "$status")")
    fi
    never_run="its process ended before it started"
    return 1
  fi
  if timed_out "$status"; then
    never_run="the time-out came while $ended ran"
    return 1
  fi
  echo "==== $ended ended the process: the cases after it run in a process of their own"
}

# remaining_filter: the listed cases without an outcome yet, as a filter.
remaining_filter() {
  local case remaining=()
  for case in "${listed[@]}"; do [ -n "${outcome[$case]}" ] || remaining+=("$case"); done
  [ ${#remaining[@]} -gt 0 ] || return 1
  (IFS=:; echo "${remaining[*]}")
}

for case in "${listed[@]}"; do outcome[$case]=""; done
if run_once "$filter" "$@"; then
  while next=$(remaining_filter) && run_once "$next" "$@"; do :; done
fi

# The account: skipped cases always (the run's end counts them), the rest when one went wrong.
passed=0 wrong=()
for case in "${listed[@]}"; do
  case ${outcome[$case]} in
    passed) passed=$((passed + 1)) ;;
    skipped)
      echo "SKIPPED: $case"
      [ -z "$skip_log" ] || echo "$case" >>"$skip_log" ;;
    failed) wrong+=("FAILED: $case") ;;
    "") wrong+=("NOT RUN: $case: $never_run") ;;
    *) wrong+=("NO RESULT: $case: ${outcome[$case]}") ;;
  esac
done
for failure in "${process_failures[@]}"; do wrong+=("PROCESS FAILED: $failure"); done
if [ ${#wrong[@]} -gt 0 ]; then
  echo "==== $group: ${#listed[@]} cases listed, $passed passed; what went wrong:"
  printf '%s\n' "${wrong[@]}"
  exit 1
fi
