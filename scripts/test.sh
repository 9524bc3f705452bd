#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: once in a normal build,
# once with AddressSanitizer and UndefinedBehaviorSanitizer, and the thread-crossing
# tests once more with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

build() { # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

build build/release
(cd build/release && ctest --output-on-failure -j"$jobs")

build build/asan -DHL_SANITIZE=address,undefined -DHL_BUILD_BENCHMARKS=OFF
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")

build build/tsan -DHL_SANITIZE=thread -DHL_BUILD_BENCHMARKS=OFF
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   ctest --output-on-failure -j"$jobs" -L threads --no-tests=ignore)
