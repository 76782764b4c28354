#!/usr/bin/env bash
# Renders every preset in presets/ on the demo picture, at frame 6, and lays
# them out in one contact sheet: docs/presets.png, the untouched picture
# first, then the presets in the order of their file names, four to a row.
# Also writes docs/before-after.png: the picture beside the strip-split look.
# Usage: scripts/presets-sheet.sh [BUILD_DIR [OUT_DIR]]
# Without BUILD_DIR it builds build/release first; OUT_DIR defaults to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -ge 1 ]]; then
  build=$1
else
  scripts/install-deps.sh
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target splintra splintra_demo_picture
fi
out=${2:-docs}
columns=4
frame=6

tiles=$(mktemp -d)
trap 'rm -rf "$tiles"' EXIT
"$build/splintra_demo_picture" "$tiles/00-before.png"
inputs=(-i "$tiles/00-before.png")
for preset in presets/*.txt; do
  name=$(basename "$preset" .txt)
  "$build/splintra" render "$tiles/00-before.png" "$tiles/$name.png" --preset "$preset" --frame "$frame" -q
  inputs+=(-i "$tiles/$name.png")
done

# xstack copies each tile to its place in the grid, never scaling, so the
# sheet holds the renders bit for bit; the rest of a short last row is black.
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$tiles/00-before.png")
width=${size%x*} height=${size#*x}
count=$((${#inputs[@]} / 2))
layout=""
for ((i = 0; i < count; i++)); do
  layout+="${layout:+|}$((i % columns * width))_$((i / columns * height))"
done
mkdir -p "$out"
ffmpeg -v error -y "${inputs[@]}" -filter_complex "xstack=inputs=$count:layout=$layout:fill=black" \
  -frames:v 1 -pix_fmt rgba -pred mixed -compression_level 9 "$out/presets.png"
ffmpeg -v error -y -i "$tiles/00-before.png" -i "$tiles/strip-split.png" -filter_complex hstack \
  -frames:v 1 -pix_fmt rgba -pred mixed -compression_level 9 "$out/before-after.png"
echo "$out/presets.png: before, then $(cd presets && ls *.txt | sed 's/\.txt$//' | paste -sd ' ')"
