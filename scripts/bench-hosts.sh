#!/usr/bin/env bash
# Times the frei0r filter inside ffmpeg on the same generated 3840 x 2160
# RGBA frames, beside ffmpeg alone and two of frei0r's own filters, and prints
# the milliseconds per frame of each filter alone (its run minus ffmpeg's).
#   scripts/bench-hosts.sh [FRAMES] [REPEATS]
# Each run is repeated and the fastest kept, since the machine may be shared.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-12}
repeats=${2:-3}
scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=OFF >/dev/null
cmake --build build/bench --target splintra_frei0r splintra -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/frames.rgba
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=3840x2160:rate=25" -frames:v "$frames" \
  -pix_fmt rgba -f rawvideo -y "$clip"

# Our build first, then Debian's filters.
export FREI0R_PATH=$PWD/build/bench/frei0r-1:/usr/lib/frei0r-1
# One thread inside the filter as well, so every filter is timed alike.
export SPLINTRA_THREADS=1

every=$(build/bench/splintra frei0r-args \
  --set "Block Shape=Mixed" --set "Pixelate Blocks=40" --set "Edge Decay=40" --set "Global Pixelate=on" \
  --set "Fill Pattern=Scatter" --set "Threshold=10" --set "Feather=30" --set "RGB Split/Enable=on" \
  --set "Red Offset X=6" --set "Blue Offset Y=-4" --set "Noise/Enable=on" --set "Chromatic Noise=20" \
  --set "Temporal Freeze/Enable=on" --set "Seed Mode=Auto (frame)" --set "Opacity=80" \
  --set "Output Mode=Corrupt Only" | sed -n 's/^ffmpeg: -vf "\(.*\)"$/\1/p')

# Fastest wall time of a run in milliseconds.
run_ms() {
  local best=
  for ((r = 0; r < repeats; r++)); do
    local start end
    start=$(date +%s%N)
    ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt rgba -s 3840x2160 \
      -framerate 25 -i "$clip" "$@" -f null -
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

alone=$(run_ms)
declare -A ms
names=("splintra, Corruption off" "splintra, defaults" "splintra, every feature" "glitch0r 1|0.5|0.5|1" "pixeliz0r")
ms["${names[0]}"]=$(run_ms -vf "frei0r=filter_name=splintra:filter_params=n")
ms["${names[1]}"]=$(run_ms -vf "frei0r=filter_name=splintra")
ms["${names[2]}"]=$(run_ms -vf "$every")
ms["${names[3]}"]=$(run_ms -vf "frei0r=filter_name=glitch0r:filter_params=1|0.5|0.5|1")
ms["${names[4]}"]=$(run_ms -vf "frei0r=filter_name=pixeliz0r")
pooled=$(SPLINTRA_THREADS= run_ms -vf "$every")

per_frame() { awk -v run="$1" -v base="$alone" -v n="$frames" 'BEGIN { printf "%.1f", (run - base) / n }'; }
printf '3840x2160 rgba, %d frames, ffmpeg -threads 1, fastest of %d runs\n' "$frames" "$repeats"
printf '%-30s %10s %14s\n' "run" "total ms" "filter ms/frame"
printf '%-30s %10d %14s\n' "ffmpeg alone" "$alone" "-"
for n in "${names[@]}"; do printf '%-30s %10d %14s\n' "$n" "${ms[$n]}" "$(per_frame "${ms[$n]}")"; done
printf '%-30s %10d %14s\n' "splintra, every feature, pool" "$pooled" "$(per_frame "$pooled")"

off=$(per_frame "${ms[${names[0]}]}")
defaults=$(per_frame "${ms[${names[1]}]}")
every_ms=$(per_frame "${ms[${names[2]}]}")
glitch=$(per_frame "${ms[${names[3]}]}")
awk -v d="$defaults" -v o="$off" -v e="$every_ms" -v g="$glitch" 'BEGIN {
  printf "defaults / Corruption off: %.2f (target at most 1.5): %s\n", d / o, (d <= 1.5 * o ? "met" : "missed")
  printf "every feature / glitch0r:  %.2f (target below 1): %s\n", e / g, (e < g ? "met" : "missed")
}'
