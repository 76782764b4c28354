#!/usr/bin/env bash
# Builds and runs every test: an optimised build with warnings as errors, its
# kernel tests under an emulated processor without AVX and one without
# AVX-512, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, the fuzz targets for a few seconds
# each, the web build under Node and Chromium, and the Windows plug-in under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

# The same build on processors with fewer vector units (qemu's Nehalem and
# "max" models): the level each chooses, and the same bytes as this machine.
scripts/test-levels.sh build/release

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPLINTRA_WERROR=ON \
  -DSPLINTRA_SANITIZE=ON -DSPLINTRA_BENCHMARKS=OFF
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# The threaded tests (suites named ...Threads) under ThreadSanitizer; only
# the test programs and what they load are built.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPLINTRA_WERROR=ON \
  -DSPLINTRA_TSAN=ON -DSPLINTRA_BENCHMARKS=OFF
cmake --build build/tsan -j "$jobs" --target splintra_tests splintra_host_tests splintra_cli_tests splintra_frei0r_tests \
  splintra_ofx_tests
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R 'Threads\.'

# Each fuzz target briefly (clang's libFuzzer, ASan and UBSan), on its
# corpus: six targets, under a minute in all.
scripts/fuzz.sh all 8

# The effect in WebAssembly under Node and in headless Chromium, against
# the native build above.
scripts/test-web.sh

if [[ -x scripts/test-windows.sh ]]; then
  scripts/test-windows.sh
fi
