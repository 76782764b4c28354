#!/usr/bin/env bash
# docs/presets.png and docs/before-after.png are what scripts/presets-sheet.sh
# makes of today's presets and plug-in: regenerated and compared pixel by
# pixel (decoded, so PNG compression settings do not matter).
# Usage: presets_sheet_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$source/scripts/presets-sheet.sh" "$build" "$scratch" >/dev/null
status=0
for picture in presets.png before-after.png; do
  pixels() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba - | md5sum; }
  size() { ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$1"; }
  if [[ "$(size "$source/docs/$picture")" != "$(size "$scratch/$picture")" ||
        "$(pixels "$source/docs/$picture")" != "$(pixels "$scratch/$picture")" ]]; then
    echo "docs/$picture differs from what scripts/presets-sheet.sh renders now; run it and commit the result" >&2
    status=1
  fi
done
exit $status
