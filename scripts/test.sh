#!/usr/bin/env bash
# Installs the dependencies, builds the daemon, the benchmarks and every test with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests (the fuzz targets' seeds and
# past findings among them, replayed by a test of each target), then the tests labelled
# "threads" once more with ThreadSanitizer, and last every test cross-built for the hub's 32-bit
# ARM board at the optimisation it ships with, under qemu-user (scripts/test-armhf.sh). Any
# failure, and a run that finds no test, fails the whole. On this machine the tests run once,
# under the sanitizers: a second, unchecked run here would double the time and find nothing they
# miss; the board's build finds what only a 32-bit target and the shipped optimisation show.
# The benchmarks are only built, never run, so the checked tree builds them: a tree of their own
# would compile every library once more for nothing the run looks at. Nothing waits for them, so
# they build beside the tests, after the tests' own build.
set -euo pipefail
cd "$(dirname "$0")/.."
# The board's tools too: its build starts in the background later, where an install would be
# hidden in its log.
bash scripts/deps.sh armhf
jobs=$(nproc)
# The compiler cache may serve another checkout's identical sources, and the tests' sources,
# which use a precompiled header, too.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros
# CI on a fresh machine compiles each tree once into an empty cache: every object is a miss,
# whose hashing and storing only add to the builds (over a tenth of a cold build here). Such a
# run compiles without the cache; one that finds anything cached keeps it.
if [ "${CI:-}" = true ] && command -v ccache >/dev/null &&
  ccache --print-stats | grep -qx $'files_in_cache\t0'; then
  export CCACHE_DISABLE=1
fi
# Most tests wait on a daemon and a broker of their own more than they compute: at least four
# run at once, also on a machine of two cores. The end-to-end ones wait the most (on two quiet
# cores eight at once keep one and a half busy): at least eight. A hung test must not eat the
# whole run.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
e2e_jobs=$(( jobs < 8 ? 8 : jobs ))
ctest_args=(--output-on-failure --no-tests=error --timeout 600)

step() { current_step=$*; printf '\n==== %s\n' "$*"; }
current_step=""

# Every line of the test runs' output, read at the end for the tests that needed a second run,
# the cases that skipped and the tests that failed.
test_log=$(mktemp)
# Prints, at the end of the script however it ends, every test that failed and then passed on
# its second run (and in which build), with the cases that went wrong in its first as its runner
# named them (cmake/RunTestGroup.sh): each hides a race to find; then every case that skipped,
# as each CTest run's end names them (cmake/ReportSkippedCases.cmake), with their count. A run
# that failed ends with what failed: the tests that failed, or the step it stopped at.
report_tests() {
  local status=$1 reruns skipped failed
  reruns=$(awk '/^==== tests in / { build = $4; delete failed; next }
    /Test +#[0-9]+: / {
      name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
      running = ""
      if ($0 !~ / Passed +[0-9.]+ sec/) { failed[name] = ""; running = name }
      else if (name in failed) print "  " name " (" build ")" failed[name]
      next
    }
    running != "" && /^(FAILED|NO RESULT|NOT RUN|PROCESS FAILED): / { failed[running] = failed[running] "\n    " $0 }
    ' "$test_log")
  skipped=$(awk '/^==== tests in / { build = $4; next }
    /^  skipped case: / { print "  " $3 " (" build ")" }' "$test_log" | sort -u)
  failed=$(awk '/^==== tests in / { build = $4; next }
    /^The following tests FAILED:/ { listing = 1; next }
    listing && /^\t *[0-9]+ - / { name = $0; sub(/^\t *[0-9]+ - /, "", name); print "  " name " (" build ")"; next }
    { listing = 0 }' "$test_log")
  rm -f "$test_log"
  if [ -n "$reruns" ]; then
    printf '\n==== tests that passed only on their second run (each hides a race to find):\n%s\n' "$reruns"
  else
    printf '\n==== no test needed a second run\n'
  fi
  if [ -n "$skipped" ]; then
    printf '\n==== cases skipped: %s\n%s\n' "$(wc -l <<<"$skipped")" "$skipped"
  else
    printf '\n==== cases skipped: 0\n'
  fi
  [ "$status" -ne 0 ] || return 0
  if [ -n "$failed" ]; then
    printf '\n==== the run failed; the tests that failed:\n%s\n' "$failed"
  else
    printf '\n==== the run failed at: %s\n' "$current_step"
  fi
}
trap 'report_tests $?' EXIT

# run_tests DIR [ctest arguments...]: runs the tests of the build folder DIR (through the command
# in the array "launcher", when set) in two runs: every test but the end-to-end ones once; then
# the end-to-end tests, which meet a real broker, daemon and clock on a loaded machine, once
# more when they fail (a real fault fails both runs).
launcher=()
run_tests() {
  local dir=$1; shift
  echo "==== tests in $dir" >>"$test_log"
  (cd "$dir" && "${launcher[@]}" ctest "${ctest_args[@]}" -j"$test_jobs" "$@" -LE e2e) 2>&1 | tee -a "$test_log"
  (cd "$dir" && "${launcher[@]}" ctest "${ctest_args[@]}" -j"$e2e_jobs" "$@" -L e2e --repeat until-pass:2) 2>&1 |
    tee -a "$test_log"
}

# Quick source checks first: they fail the run before any build. Each is first tried on the
# forms it must catch, so that a check gone blind fails rather than passes.
step "the source checks catch what they are for"
bash scripts/test-checks.sh
step "service() only in the process entry, the container, the main loop and the harness"
bash scripts/check-service-use.sh
step "every include stays in its library or goes to one below it"
bash scripts/check-layers.sh
step "no function of a source's own meets another of its name in a batch of the library"
bash scripts/check-batch-names.sh

# Line tables are all that stack traces need, and cost far less to build than full debug
# information; sanitizer builds compile at -O1, as the sanitizers advise. Each tree is built
# once, so the daemon's library is compiled in batches (CMakeLists.txt, HL_UNITY_BUILD).
all="-O1 -g1 -DNDEBUG"
build_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$all" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$all" -DHL_UNITY_BUILD=ON)

step "AddressSanitizer + UndefinedBehaviorSanitizer build (the daemon and the tests)"
bash scripts/configure.sh build/asan "${build_flags[@]}" -DHL_SANITIZE=address,undefined -DHL_BENCHMARKS_IN_ALL=OFF
cmake --build build/asan -j"$jobs"
step "the service unit, as cmake --install puts it in place, verifies"
bash scripts/check-unit.sh build/asan
# CTest lists the tests of each new test program at its first run, one program after another:
# under a minute alone, but ten on two cores that the builds below keep busy. Each tree's
# programs are listed before anything runs beside them.
(cd build/asan && ctest -N >/dev/null)

# The tests mostly wait, on daemons, brokers and clocks; the two builds still to come only
# compute. So those builds run beside the tests, at the lowest priorities the scheduler has:
# they take what the tests leave idle and yield the processors whenever a test wants them, so
# the tests meet the load they would meet alone. The ThreadSanitizer build goes before the
# board's, which its tests wait for last. Each build's output goes to its log, shown when it fails.
step "ThreadSanitizer build (what the \"threads\" tests need), the board's and the benchmarks' begin beside the tests"
# background LOG NICENESS COMMAND...: starts COMMAND in a process group of its own, which the end
# of this script stops if it still runs; its output goes to LOG. The group is made by the shell's
# job control, not by a session of its own: where the kernel groups processes by session for
# scheduling (autogroup), each session takes an equal share whatever its processes' niceness, so
# a build in a session of its own would take as much as all the tests together.
background_groups=()
background() {
  local log=$1 niceness=$2; shift 2
  set -m
  nice -n "$niceness" "$@" >"$log" 2>&1 &
  background_pid=$!
  set +m
  background_groups+=("$background_pid")
}
stop_background() {
  local group
  for group in "${background_groups[@]}"; do kill -- "-$group" 2>/dev/null || true; done
}
trap 'status=$?; stop_background; report_tests $status' EXIT
# await_build PID LOG WHAT: waits for a background build; shows its log and fails when it failed.
await_build() {
  if ! wait "$1"; then
    tail -n 100 "$2"
    printf '\n==== the %s failed (its whole output: %s)\n' "$3" "$2"
    return 1
  fi
}
mkdir -p build
tsan_log=build/tsan-build.log armhf_log=build/armhf-build.log bench_log=build/bench-build.log
# ThreadSanitizer cannot map its shadow memory under the address randomisation of some
# kernels; without randomisation it always can.
tsan_launcher=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_launcher=(setarch "$(uname -m)" -R)
fi
background "$tsan_log" 10 bash -c 'jobs=$1 launcher=$2; shift 2
  bash scripts/configure.sh build/tsan "$@" -DHL_SANITIZE=thread -DHL_BUILD_BENCHMARKS=OFF &&
  cmake --build build/tsan -j"$jobs" --target hl_thread_tests &&
  cd build/tsan && $launcher ctest -N -L threads >/dev/null' build-tsan "$jobs" "${tsan_launcher[*]}" \
  "${build_flags[@]}"
tsan_build=$background_pid
background "$armhf_log" 19 bash scripts/test-armhf.sh build
armhf_build=$background_pid
# In the checked tree, whose tests are all built: only the benchmarks' own sources are left. Only
# the end waits for them, so they take none of the processors' time that anything else wants,
# the board's build's either (the scheduler's idle class).
background "$bench_log" 19 chrt --idle 0 cmake --build build/asan -j"$jobs" --target hl_benchmarks
bench_build=$background_pid

step "AddressSanitizer + UndefinedBehaviorSanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/asan

step "ThreadSanitizer tests, once their build is done"
await_build "$tsan_build" "$tsan_log" "ThreadSanitizer build"
launcher=("${tsan_launcher[@]}")
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests build/tsan -L threads

step "the hub's 32-bit ARM board (armhf): its tests under qemu-user, once their build is done"
await_build "$armhf_build" "$armhf_log" "cross build for armhf"
echo "==== tests in build/armhf" >>"$test_log"
bash scripts/test-armhf.sh test 2>&1 | tee -a "$test_log"

step "the benchmarks compile, once their build is done"
await_build "$bench_build" "$bench_log" "benchmarks' build"

step "all tests passed"
