#!/usr/bin/env bash
# Writes docs/hdr-plate.png: a float EXR plate with values far above 1 (a
# sun of 45, neon bars of 6 to 9, a dusk sky from 0.05 up), beside the same
# plate rendered by the effect as a float EXR, both tone-mapped for the
# picture only (Reinhard by ffmpeg's tonemap filter, then a 2.2 gamma).
# Usage: scripts/hdr-plate.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR (default build/release) holds a built splintra, as scripts/test.sh
# leaves it; OUT_DIR defaults to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release} out=${2:-docs}
[[ -x $build/splintra ]] || { echo "hdr-plate: no $build/splintra; build it first (scripts/test.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sun='exp(-((X-330)^2+(Y-80)^2)/400)' bar='lt(mod(X\,80)\,10)*gt(Y\,150)'
ffmpeg -v error -y -f lavfi -i "color=black:s=480x270,format=gbrpf32le,geq=\
r='0.05+0.5*X/W*Y/H+40*$sun+6*$bar':g='0.06+0.3*Y/H+30*$sun+$bar':b='0.3-0.2*X/W+10*$sun+9*$bar'" \
  -frames:v 1 "$work/plate.exr"
"$build/splintra" render "$work/plate.exr" "$work/glitched.exr" -q --set "Corrupt Amount=50" \
  --set "Block Size=32" --set "Block Shape=H-Strips" --set "Displacement X=120" --set "Seed=3"
look='format=gbrpf32le,tonemap=reinhard:desat=0,format=rgb48le,lutrgb=r=gammaval(0.4545):g=gammaval(0.4545):b=gammaval(0.4545)'
mkdir -p "$out"
ffmpeg -v error -y -i "$work/plate.exr" -i "$work/glitched.exr" \
  -filter_complex "[0]$look,pad=iw+8:ih:0:0:color=gray[a];[1]$look[b];[a][b]hstack,format=rgb24" \
  -frames:v 1 -pred mixed -compression_level 9 "$out/hdr-plate.png"
echo "$out/hdr-plate.png: the plate and its render, tone-mapped"
