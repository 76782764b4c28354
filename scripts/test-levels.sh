#!/usr/bin/env bash
# Runs the kernels on processors without this machine's vector units, under
# qemu's user-mode emulation, each left to choose its level as a user's
# processor would: Nehalem (SSE4.2, no AVX) gets the baseline, qemu's "max"
# model (AVX2 and FMA; its emulator has no AVX-512) gets AVX2. Each run checks
# that level was the one chosen, runs the tests that hold every level to the
# plain loops (fast paths, float worlds, the block and band tests) and renders
# the cross-platform cases, which must equal this machine's own render byte
# for byte. Takes the Release build folder; about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
scripts/install-packages.sh qemu-user
tests="$build/tests/splintra_tests"
cases="$build/tests/splintra_render_cases"
filter='FastPaths.*:FloatRender.*:BlockTransfer.*:BlockPass*:RowRanges.*:FinishingWithBlocks.*:PassOrder.*'
filter+=':GrainNoise.*:OpacityBlend.*:GlobalPixelate.*:BandThreads.*:PixelLayouts.*'
out="$build/levels"
rm -rf "$out" && mkdir -p "$out/native"
"$cases" "$out/native" >/dev/null
for run in Nehalem:baseline max:avx2; do
  cpu=${run%%:*} level=${run#*:}
  echo "== qemu-x86_64 -cpu $cpu: expecting $level"
  log="$out/$cpu.log"
  if ! SPLINTRA_EXPECT_ISA=$level qemu-x86_64 -cpu "$cpu" "$tests" --gtest_filter="$filter" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAILED: the tests under -cpu $cpu (log: $log)" >&2
    exit 1
  fi
  # The check of the level skips itself when SPLINTRA_EXPECT_ISA is unset.
  grep -q '^\[       OK \] FastPaths.MachineLevelIsTheOneExpected' "$log" || {
    echo "FAILED: no level check ran under -cpu $cpu" >&2
    exit 1
  }
  grep '^\[==========\]\|^\[  PASSED  \]' "$log"
  mkdir -p "$out/$cpu"
  qemu-x86_64 -cpu "$cpu" "$cases" "$out/$cpu" >/dev/null
  diff -r "$out/native" "$out/$cpu"
  echo "cases rendered at $level equal this machine's: $(ls "$out/$cpu" | wc -l)"
done
