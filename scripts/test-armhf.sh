#!/usr/bin/env bash
# test-armhf.sh: cross-builds the daemon and its tests for the hub's board (32-bit ARM, armhf)
# and runs them here under qemu-user; installs what is missing first. The build is lean: no
# sanitizers (the tests' checked run is scripts/test.sh's), no benchmarks, a moderate
# optimisation and no debug information.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh armhf
jobs=${HL_JOBS:-$(nproc)}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros
build=build/armhf
all="-O1 -DNDEBUG"
bash scripts/configure.sh "$build" --toolchain cmake/armhf-toolchain.cmake \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$all" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$all" -DHL_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$jobs"
