#!/usr/bin/env bash
# Tests the Windows plug-ins on this Linux machine: cross-builds Splintra.aex,
# Splintra.ofx.bundle and the Windows test programs, runs the test suite under
# wine (the PE checks of both files, the PiPL as the loader finds it, the
# behaviour tests through the host's LoadLibrary path), then renders the same
# frames with the Windows and the Linux .aex and OpenFX bundle and requires
# identical bytes from all four. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# The Linux side's packages, then wine, before configuring the Windows build,
# which picks wine as the way to run its tests. wine's recommends (fonts,
# sound, graphics drivers) serve nothing here.
scripts/install-deps.sh wine wine64
scripts/build-windows.sh --tests

# The Linux side of the comparison: the plug-ins and the same case renderers.
cmake -S . -B build/windows-linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_WERROR=ON \
  -DSPLINTRA_BENCHMARKS=OFF >/dev/null
cmake --build build/windows-linux -j "$jobs" --target splintra_plugin splintra_render_cases \
  splintra_ofx splintra_ofx_render_cases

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
mkdir -p "$cases/linux" "$cases/windows" "$cases/linux-ofx" "$cases/windows-ofx"
build/windows-linux/tests/splintra_render_cases "$cases/linux"
# The OpenFX case renderers also write what the bundle described.
SPLINTRA_OFX_DESCRIPTION="$cases/linux-ofx.description" build/windows-linux/tests/splintra_ofx_render_cases "$cases/linux-ofx"
for program in splintra_render_cases:windows splintra_ofx_render_cases:windows-ofx; do
  SPLINTRA_OFX_DESCRIPTION="$cases/${program#*:}.description" \
    wine "build/windows/tests/${program%%:*}.exe" "$cases/${program#*:}" </dev/null >"$cases/${program#*:}.log" 2>&1 ||
    { cat "$cases/${program#*:}.log" >&2; exit 1; }
done
if ! diff "$cases/linux-ofx.description" "$cases/windows-ofx.description"; then
  echo "the Win64 bundle describes itself otherwise than the Linux one" >&2
  exit 1
fi
echo "Linux and Win64 bundles describe the same: $(grep '^param ' "$cases/linux-ofx.description" | cut -d' ' -f2 | sort -u | wc -l) parameters, $(wc -l <"$cases/linux-ofx.description") properties"
# The OpenFX cases are written in the .aex cases' layout, so every folder
# must equal the Linux .aex one; diff names every case whose bytes differ,
# and any case one side lacks.
for side in windows linux-ofx windows-ofx; do
  if ! diff -r "$cases/linux" "$cases/$side"; then
    echo "$side renders differ from the linux .aex ones" >&2
    exit 1
  fi
done
echo "windows and linux renders identical, .aex and OpenFX: $(ls "$cases/linux" | wc -l) cases"
