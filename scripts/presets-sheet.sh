#!/usr/bin/env bash
# Renders every preset in presets/ on the demo picture, at frame 6, and lays
# them out in one contact sheet: docs/presets.png, the untouched picture
# first, then the presets in the order of their file names, four to a row,
# each with its name beneath it (DejaVu Sans through ffmpeg's drawtext) and
# gutters between them.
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
gutter=8 label=26 background=0x202020
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[[ -r $font ]] || { echo "presets-sheet: $font is missing; scripts/install-deps.sh installs it" >&2; exit 1; }

tiles=$(mktemp -d)
trap 'rm -rf "$tiles"' EXIT
"$build/splintra_demo_picture" "$tiles/00-before.png"
inputs=(-i "$tiles/00-before.png")
names=(untouched)
for preset in presets/*.txt; do
  name=$(basename "$preset" .txt)
  "$build/splintra" render "$tiles/00-before.png" "$tiles/$name.png" --preset "$preset" --frame "$frame" -q
  inputs+=(-i "$tiles/$name.png")
  names+=("$name")
done

# Each tile gets a band beneath it for its name; xstack then copies the
# tiles to their places in the grid, never scaling, so the sheet holds the
# renders bit for bit. The gutters and the rest of a short last row are the
# background colour.
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$tiles/00-before.png")
width=${size%x*} height=${size#*x}
count=${#names[@]}
graph="" layout="" places=()
for ((i = 0; i < count; i++)); do
  x=$((gutter + i % columns * (width + gutter))) y=$((gutter + i / columns * (height + label + gutter)))
  graph+="[$i]pad=iw:ih+$label:0:0:color=$background,"
  graph+="drawtext=fontfile=$font:text=${names[i]}:fontsize=17:fontcolor=0xe0e0e0:x=8:y=h-$label+6[t$i];"
  layout+="${layout:+|}${x}_$y"
  places+=("${names[i]} $x $y")
done
for ((i = 0; i < count; i++)); do graph+="[t$i]"; done
graph+="xstack=inputs=$count:layout=$layout:fill=$background,pad=iw+$gutter:ih+$gutter:0:0:color=$background"
mkdir -p "$out"
ffmpeg -v error -y "${inputs[@]}" -filter_complex "$graph" \
  -frames:v 1 -pix_fmt rgba -pred mixed -compression_level 9 "$out/presets.png"
ffmpeg -v error -y -i "$tiles/00-before.png" -i "$tiles/strip-split.png" -filter_complex hstack \
  -frames:v 1 -pix_fmt rgba -pred mixed -compression_level 9 "$out/before-after.png"
# Where each tile went, for people and for the test that checks the tiles.
echo "$out/presets.png: ${width}x$height tiles, four to a row; each name and its tile's top left corner:"
printf '%s\n' "${places[@]}"
