#!/usr/bin/env bash
# Builds the render benchmark (Release) and runs it; arguments go to the
# benchmark, e.g. --benchmark_filter=3840x2160 or --benchmark_repetitions=5.
# Every render row runs once per instruction-set level the processor has;
# SPLINTRA_ISA=avx2 (or baseline) caps them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=ON
cmake --build build/bench --target splintra_bench -j "$(nproc)"
exec build/bench/bench/splintra_bench "$@"
