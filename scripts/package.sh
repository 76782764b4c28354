#!/usr/bin/env bash
# Builds the Debian package of splintra (Release) with CPack and prints its
# path: build/package/splintra_VERSION_ARCH.deb. Install it with
# `dpkg -i` (as root); `dpkg -r splintra` removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/splintra_*.deb
