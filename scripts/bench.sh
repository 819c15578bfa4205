#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs every case beside
# its floor, closing with a table of medians and ratios.
#   bash scripts/bench.sh            full run: repetitions, medians, verdicts
#   bash scripts/bench.sh --quick    a few iterations of each case; no timing is judged
# Further arguments go to the benchmark program (e.g. --benchmark_filter=save).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_BUILD_BENCH=ON \
  -DQUILLANE_BUILD_TESTS=OFF > /dev/null
cmake --build build-bench --target quillane_bench -j4
export QT_QPA_PLATFORM=offscreen
# The bound book's inputs (about 500 MB) are made once and kept here.
export QUILLANE_BENCH_DATA="$PWD/build-bench/bench-data"
exec build-bench/bench/quillane_bench "$@"
