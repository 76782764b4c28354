#!/usr/bin/env bash
# docs/presets.png and docs/before-after.png are what scripts/presets-sheet.sh
# makes of today's presets and plug-in: regenerated and compared pixel by
# pixel (decoded, so PNG compression settings do not matter). Each tile of
# the sheet, at the place the script reports, is the preset's render bit for
# bit: the labels and gutters around it touch none of its pixels.
# Usage: presets_sheet_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$source/scripts/presets-sheet.sh" "$build" "$scratch" >"$scratch/places"
status=0
pixels() { ffmpeg -nostdin -v error -i "$1" ${2:+-vf "$2"} -f rawvideo -pix_fmt rgba - | md5sum; }
for picture in presets.png before-after.png; do
  size() { ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$1"; }
  if [[ "$(size "$source/docs/$picture")" != "$(size "$scratch/$picture")" ||
        "$(pixels "$source/docs/$picture")" != "$(pixels "$scratch/$picture")" ]]; then
    echo "docs/$picture differs from what scripts/presets-sheet.sh renders now; run it and commit the result" >&2
    status=1
  fi
done

"$build/splintra_demo_picture" "$scratch/tile.png"
tile_size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$scratch/tile.png")
tail -n +2 "$scratch/places" >"$scratch/tiles"
[[ $(wc -l <"$scratch/tiles") -eq $(($(ls "$source"/presets/*.txt | wc -l) + 1)) ]] ||
  { echo "the sheet reports other tiles than the untouched picture and one per preset" >&2; exit 1; }
while read -r name x y; do
  if [[ $name != untouched ]]; then
    "$build/splintra" render "$scratch/tile.png" "$scratch/render.png" --preset "$source/presets/$name.txt" --frame 6 -q
  else
    cp "$scratch/tile.png" "$scratch/render.png"
  fi
  if [[ "$(pixels "$scratch/presets.png" "crop=${tile_size/x/:}:$x:$y")" != "$(pixels "$scratch/render.png")" ]]; then
    echo "the tile of $name at $x,$y is not its render" >&2
    status=1
  fi
done <"$scratch/tiles"
exit $status
