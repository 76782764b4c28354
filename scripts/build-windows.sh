#!/usr/bin/env bash
# Builds the Windows plug-ins, build/windows/Splintra.aex and
# build/windows/OFX/Plugins/Splintra.ofx.bundle, with Debian's MinGW-w64 cross compiler,
# installing it first when it is missing.
#   scripts/build-windows.sh          the plug-ins alone
#   scripts/build-windows.sh --tests  also the Windows test programs (needs wine to run them)
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
case "${1:-}" in
  "") ;;
  --tests) tests=ON ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# The native g++ builds the PiPL generator, which runs during the build.
packages=(cmake ninja-build g++ g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64)
[[ $tests == ON ]] && packages+=(googletest)
scripts/install-packages.sh "${packages[@]}"

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_WERROR=ON -DSPLINTRA_BENCHMARKS=OFF -DSPLINTRA_TESTS=$tests
if [[ $tests == ON ]]; then
  cmake --build build/windows -j "$(nproc)"
else
  cmake --build build/windows -j "$(nproc)" --target splintra_plugin splintra_ofx
fi
echo "built $(pwd)/build/windows/Splintra.aex and $(pwd)/build/windows/OFX/Plugins/Splintra.ofx.bundle"
