#!/usr/bin/env bash
# Runs one fuzz target (render, media_read, options, ...: fuzz/<name>_fuzz.cpp), or
# each in turn with "all", for the given seconds (default 600), with
# AddressSanitizer and UndefinedBehaviorSanitizer. It starts from the
# committed seeds in fuzz/corpus/<name>; what it learns stays in
# build/fuzz/corpus/<name>, findings go to build/fuzz/findings/. The exit
# status is not 0 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 1)); then
  echo "usage: scripts/fuzz.sh TARGET|all [seconds]" >&2
  exit 2
fi
seconds=${2:-600}
scripts/install-deps.sh
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPLINTRA_WERROR=ON \
  -DSPLINTRA_FUZZ=ON -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)"

if [[ $1 == all ]]; then
  targets=(fuzz/*_fuzz.cpp)
  targets=("${targets[@]##*/}")
  targets=("${targets[@]%_fuzz.cpp}")
else
  targets=("$1")
fi
for name in "${targets[@]}"; do
  binary=build/fuzz/fuzz/${name}_fuzz
  [[ -x $binary ]] || { echo "no fuzz target $name" >&2; exit 2; }
  mkdir -p "build/fuzz/corpus/$name" build/fuzz/findings
  echo "fuzzing $name for ${seconds}s" >&2
  "$binary" -max_total_time="$seconds" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$name-" \
    "build/fuzz/corpus/$name" "fuzz/corpus/$name"
done
