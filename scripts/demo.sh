#!/usr/bin/env bash
# Builds everything (Release), draws the project's demo picture and renders
# it twice with the splintra command-line renderer: with the default settings
# and with a livelier preset. The pictures land in demo/ (not tracked).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"

splintra="$build/splintra"
mkdir -p demo
"$build/splintra_demo_picture" demo/input.png
"$splintra" render demo/input.png demo/default.png
"$splintra" render demo/input.png demo/lively.png \
  --set "Block Size=24" --set "Corrupt Amount=75" --set "Block Shape=H-Strips" --set "Block Aspect=5" \
  --set "Displacement X=180" --set "Displacement Y=24" --set "Block Jitter=30" \
  --set "RGB Split/Enable=on" --set "Red Offset X=12" --set "Blue Offset X=-12" --set "Green Offset Y=4" \
  --set "Noise/Enable=on" --set "Luminance Noise=25" --set "Chromatic Noise=15" \
  --set "Seed=7"

echo
echo "demo picture:      $PWD/demo/input.png"
echo "default settings:  $PWD/demo/default.png"
echo "livelier preset:   $PWD/demo/lively.png"
