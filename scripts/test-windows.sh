#!/usr/bin/env bash
# Tests the Windows plug-in on this Linux machine: cross-builds Splintra.aex
# and the Windows test programs, runs the test suite under wine (the PE checks
# of the file, the PiPL as the loader finds it, the behaviour tests through the
# host's LoadLibrary path), then renders the same frames with the Windows and
# the Linux plug-in and requires identical bytes. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# The Linux side's packages, then wine, before configuring the Windows build,
# which picks wine as the way to run its tests. wine's recommends (fonts,
# sound, graphics drivers) serve nothing here.
scripts/install-deps.sh wine wine64
scripts/build-windows.sh --tests

# The Linux side of the comparison: the plug-in and the same case renderer.
cmake -S . -B build/windows-linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_WERROR=ON \
  -DSPLINTRA_BENCHMARKS=OFF >/dev/null
cmake --build build/windows-linux -j "$jobs" --target splintra_plugin splintra_render_cases

# A prefix of our own; its first start creates it, which takes a while once.
# No Mono or Gecko is wanted, and wine's own chatter stays off.
export WINEPREFIX="$root/build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# One server for the whole run, started before anything else: wine's helper
# processes start with the first client and keep its output open, so a server
# started by a test would hold ctest's pipes until it went idle.
wineserver -p </dev/null >/dev/null 2>&1 &
trap 'wineserver -k 2>/dev/null || true; wait' EXIT
echo "starting wine in $WINEPREFIX" >&2
time wine wineboot -i </dev/null >"$root/build/wine-boot.log" 2>&1

ctest --test-dir build/windows --output-on-failure -j "$jobs"

cases="$root/build/windows-cases"
rm -rf "$cases"
mkdir -p "$cases/linux" "$cases/windows"
build/windows-linux/tests/splintra_render_cases "$cases/linux"
wine build/windows/tests/splintra_render_cases.exe "$cases/windows" </dev/null >"$cases/windows.log" 2>&1 ||
  { cat "$cases/windows.log" >&2; exit 1; }
# diff names every case whose bytes differ, and any case one side lacks.
if diff -r "$cases/linux" "$cases/windows"; then
  echo "windows and linux renders identical: $(ls "$cases/linux" | wc -l) cases"
else
  echo "windows and linux renders differ" >&2
  exit 1
fi
