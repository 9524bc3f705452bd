#!/usr/bin/env bash
# test-armhf.sh [build|test]: cross-builds the daemon and its tests for the hub's board (32-bit
# ARM, armhf) and runs every test here under qemu-user, the end-to-end ones too (the harness
# starts the daemon under the emulator; the broker is this machine's). Installs what is missing
# first. "build" only builds, "test" only runs the tests of the build already made (so that
# scripts/test.sh can build beside its other tests); without either, both.
# The build is lean: no sanitizers (scripts/test.sh runs the checked builds), no benchmarks and
# no debug information. It is optimised as the daemon ships (-O2): the warnings that only the
# optimiser's flow analysis finds fail the build here, and the tests run faster under the
# emulator; compiling at -O2 costs no more than at -O1, the front end being most of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh armhf
jobs=$(nproc)
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros
build=build/armhf
what=${1:-all}
case "$what" in
  all | build | test) ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
if [ "$what" != test ]; then
  all="-O2 -DNDEBUG"
  bash scripts/configure.sh "$build" --toolchain cmake/armhf-toolchain.cmake \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$all" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$all" -DHL_BUILD_BENCHMARKS=OFF \
    -DHL_UNITY_BUILD=ON -DHL_BUILD_FAULT_TESTS=OFF
  cmake --build "$build" -j"$jobs"
  # The tests' lists, taken from each program under the emulator, as the build's last step
  # (scripts/test.sh runs it beside other work): ctest would take them one after another.
  (cd "$build" && ctest -N >/dev/null)
fi
[ "$what" != build ] || exit 0

# As in scripts/test.sh: at least four tests at once and eight of the end-to-end ones, which
# wait on their daemon and broker (on two cores four at once leave a quarter of the time
# idle under the emulator, eight none), the end-to-end ones a second time when they fail (a real
# fault fails both runs). The tests labelled "faults" stay out: each repeats one operation with a
# fault at each point in turn (a storage fault or kill at each write or sync, the start's reads
# failing, the radio module hanging), what they check (the order of the daemon's writes and
# commits, of its telegrams) is the same on every target, the sanitizer run has them (of the two
# sweeps a sample of their cases; scripts/sweep.sh runs the storage one whole), the emulator
# would stretch the radio's back-off steps that the radio sweep measures, and here they would
# take two fifths of the end-to-end time. So the build above does not compile them either
# (HL_BUILD_FAULT_TESTS=OFF): they are among the largest test sources.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
e2e_jobs=$(( jobs < 8 ? 8 : jobs ))
ctest_args=(--output-on-failure --no-tests=error --timeout 600)
cd "$build"
ctest "${ctest_args[@]}" -j"$test_jobs" -LE e2e
ctest "${ctest_args[@]}" -j"$e2e_jobs" -L e2e -LE faults --repeat until-pass:2
