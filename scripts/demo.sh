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
  --set "Block Size=24" --set "Corrupt Amount=60" --set "Block Shape=Mixed" \
  --set "Displacement X=140" --set "Displacement Y=30" --set "Block Jitter=35" \
  --set "Pixelate Blocks=30" --set "Edge Decay=25" \
  --set "RGB Split/Enable=on" --set "Red Offset X=8" --set "Blue Offset X=-8" --set "Green Offset Y=3" \
  --set "Noise/Enable=on" --set "Luminance Noise=30" --set "Chromatic Noise=15" \
  --set "Seed=7"

echo
echo "demo picture:      $PWD/demo/input.png"
echo "default settings:  $PWD/demo/default.png"
echo "livelier preset:   $PWD/demo/lively.png"
