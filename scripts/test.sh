#!/usr/bin/env bash
# Installs the dependencies, builds the daemon and the benchmarks as they ship (optimised), and
# runs every test with AddressSanitizer and UndefinedBehaviorSanitizer, the tests labelled
# "threads" once more with ThreadSanitizer, then every fuzz target over its seeds. Any failure,
# and a run that finds no test, fails the whole. The tests run once, under the sanitizers: a
# second, unchecked run of the same tests would double the time and find nothing they miss.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
# The compiler cache may serve another checkout's identical sources.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
# A hung test must not eat the whole run.
# A test that fails is run once more, so that one timing-sensitive end-to-end run on a loaded
# machine does not fail the whole; a real fault fails both runs.
# Most tests wait on a daemon and a broker of their own more than they compute: at least four
# run at once, also on a machine of two cores.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
ctest_args=(--output-on-failure --no-tests=error --timeout 600 --repeat until-pass:2 -j"$test_jobs")

step() { printf '\n==== %s\n' "$*"; }

# Quick source checks first: they fail the run before any build.
step "service() only in the process entry, the container, the main loop and the harness"
bash scripts/check-service-use.sh

# Line tables are all that stack traces need, and cost far less to build than full debug
# information; sanitizer builds compile at -O1, as the sanitizers advise.
flags() { # flags OPTIMISATION: sets build_flags to the configure arguments of one build
  local all="$1 -g1 -DNDEBUG"
  build_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$all" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$all")
}

step "release build of the daemon and the benchmarks"
flags -O2
bash scripts/configure.sh build/release "${build_flags[@]}"
cmake --build build/release -j"$jobs" --target hl_benchmarks

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
flags -O1
bash scripts/configure.sh build/asan "${build_flags[@]}" -DHL_SANITIZE=address,undefined -DHL_BUILD_BENCHMARKS=OFF
cmake --build build/asan -j"$jobs"
step "AddressSanitizer + UndefinedBehaviorSanitizer tests"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest "${ctest_args[@]}")

step "ThreadSanitizer build (what the \"threads\" tests need)"
bash scripts/configure.sh build/tsan "${build_flags[@]}" -DHL_SANITIZE=thread -DHL_BUILD_BENCHMARKS=OFF
cmake --build build/tsan -j"$jobs" --target hl_thread_tests
step "ThreadSanitizer tests"
# ThreadSanitizer cannot map its shadow memory under the address randomisation of some
# kernels; without randomisation it always can.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   "${no_aslr[@]}" ctest "${ctest_args[@]}" -L threads)

step "fuzz targets over their seeds and the inputs of past findings"
# A regression run of seconds: each target reads every input once (scripts/fuzz.sh SECONDS
# searches for new ones).
bash scripts/fuzz.sh --regress

step "all tests passed"
