#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets with clang and runs each for
# SECONDS (600 by default), all at once at the lowest priority, each from a copy of its seeds
# in build/fuzz/corpus/. Found crashes land in build/fuzz/artifacts/TARGET/. Prints the
# executions and findings of every target at the end.
# fuzz.sh --regress: builds them and runs each once over its seeds and over the inputs of
# faults found before (fuzz/crashes/TARGET/); a few seconds. (The test command replays the same
# inputs through the tests' own sanitizer build: see fuzz/CMakeLists.txt.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
build=build/fuzz

regress=false
if [ "${1:-}" = "--regress" ]; then
  regress=true
  shift
fi
seconds=600
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

# Optimised for speed; no debug information beyond what stack traces need. Without the
# precompiled headers, this build also shows that each source it compiles (the libraries and
# the fuzz targets; not the tests, the benchmarks nor the daemon's main.cpp) includes what it
# uses.
CC=clang CXX=clang++ bash scripts/configure.sh "$build" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DHL_BUILD_FUZZERS=ON -DHL_BUILD_TESTS=OFF -DHL_BUILD_BENCHMARKS=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DHL_SANITIZE=address,undefined,fuzzer-no-link
cmake --build "$build" -j"$(nproc)" --target hl_fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

if $regress; then
  for target in "${targets[@]}"; do
    inputs=("fuzz/corpus/$target")
    [ -d "fuzz/crashes/$target" ] && inputs+=("fuzz/crashes/$target")
    printf '%s: ' "$target"
    "$build/fuzz/$target" -runs=0 "${inputs[@]}" 2>&1 | tail -n 1
  done
  exit 0
fi

pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  cp -n "fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  nice -n 19 "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

for target in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || echo "?")
  found=$(find "$build/artifacts/$target" -type f | wc -l)
  printf '%-22s %12s executions, %d finding(s), corpus %d inputs\n' "$target" "$runs" "$found" \
    "$(find "$build/corpus/$target" -type f | wc -l)"
done
exit $failed
