#!/usr/bin/env bash
# Times the frei0r filter inside ffmpeg on the same generated 3840 x 2160
# RGBA frames, beside ffmpeg alone, two of frei0r's own filters and a filter
# that only copies the frame (bench/copy_frei0r.cpp), and prints
# the milliseconds per frame of each filter alone (its run minus ffmpeg's).
#   scripts/bench-hosts.sh [FRAMES] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-12}
repeats=${2:-5}
scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=ON >/dev/null
cmake --build build/bench --target splintra_frei0r splintra_copy_frei0r splintra -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/frames.rgba
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=3840x2160:rate=25" -frames:v "$frames" \
  -pix_fmt rgba -f rawvideo -y "$clip"

# Our build first, then Debian's filters.
export FREI0R_PATH=$PWD/build/bench/frei0r-1:$PWD/build/bench/bench/frei0r-1:/usr/lib/frei0r-1
# One thread inside the filter as well, so every filter is timed alike.
export SPLINTRA_THREADS=1

every=$(build/bench/splintra frei0r-args \
  --set "Block Shape=Mixed" --set "Pixelate Blocks=40" --set "Edge Decay=40" --set "Global Pixelate=on" \
  --set "Fill Pattern=Scatter" --set "Threshold=10" --set "Feather=30" --set "RGB Split/Enable=on" \
  --set "Red Offset X=6" --set "Blue Offset Y=-4" --set "Noise/Enable=on" --set "Chromatic Noise=20" \
  --set "Temporal Freeze/Enable=on" --set "Seed Mode=Auto (frame)" --set "Opacity=80" \
  --set "Output Mode=Corrupt Only" | sed -n 's/^ffmpeg: -vf "\(.*\)"$/\1/p')

# The variants take turns, so a busy spell on the machine slows all of them
# alike. Times are ffmpeg's own -benchmark figures: CPU time for the runs on
# one thread, which other work on the machine disturbs less than wall time;
# wall time for the pool, whose CPU time adds up its threads. User and system
# time each keep their fastest turn: the system time (mostly the reading of
# the clip, the same for every variant) swings by a third from turn to turn
# on its own, and the sum's fastest turn would carry that swing into the
# difference of two runs.
names=("ffmpeg alone" "splintra, Corruption off" "splintra, defaults" "splintra, every feature"
  "glitch0r 1|0.5|0.5|1" "pixeliz0r" "splintra, every feature, pool" "copy only")
filters=("" "frei0r=filter_name=splintra:filter_params=n" "frei0r=filter_name=splintra" "$every"
  "frei0r=filter_name=glitch0r:filter_params=1|0.5|0.5|1" "frei0r=filter_name=pixeliz0r" "$every"
  "frei0r=filter_name=splintra_copy")
pool=6
declare -a user sys wall
for ((r = 0; r < repeats; r++)); do
  for i in "${!names[@]}"; do
    args=()
    [[ -n ${filters[$i]} ]] && args=(-vf "${filters[$i]}")
    threads=1
    ((i == pool)) && threads=  # unset: the instance's default pool
    line=$(SPLINTRA_THREADS=$threads ffmpeg -v info -benchmark -nostdin -threads 1 -filter_threads 1 \
      -f rawvideo -pix_fmt rgba -s 3840x2160 -framerate 25 -i "$clip" "${args[@]}" -f null - 2>&1 |
      grep 'bench: utime')
    read -r u s w < <(awk '{ for (f = 1; f <= NF; f++) { split($f, kv, "="); t[kv[1]] = kv[2] + 0 }
      printf "%d %d %d\n", 1000 * t["utime"], 1000 * t["stime"], 1000 * t["rtime"] }' <<<"$line")
    if [[ -z ${user[$i]:-} || $u -lt ${user[$i]} ]]; then user[$i]=$u; fi
    if [[ -z ${sys[$i]:-} || $s -lt ${sys[$i]} ]]; then sys[$i]=$s; fi
    if [[ -z ${wall[$i]:-} || $w -lt ${wall[$i]} ]]; then wall[$i]=$w; fi
  done
done

# Milliseconds per frame of the filter alone: the run less ffmpeg alone.
per_frame() { awk -v run="$1" -v base="$2" -v n="$frames" 'BEGIN { printf "%.1f", (run - base) / n }'; }
filter_ms=()
cpu=()
for i in "${!names[@]}"; do
  cpu[$i]=$((user[i] + sys[i]))
  if ((i == pool)); then filter_ms[$i]=$(per_frame "${wall[$i]}" "${wall[0]}")
  else filter_ms[$i]=$(per_frame "${cpu[$i]}" "${cpu[0]}"); fi
done

printf '3840x2160 rgba, %d frames, ffmpeg -threads 1, fastest of %d turns\n' "$frames" "$repeats"
printf '%-30s %8s %8s %8s %16s\n' "run" "user ms" "sys ms" "wall ms" "filter ms/frame"
for i in "${!names[@]}"; do
  shown=${filter_ms[$i]}
  ((i == 0)) && shown=-
  ((i == pool)) && shown="$shown (wall)"
  printf '%-30s %8d %8d %8d %16s\n' "${names[$i]}" "${user[$i]}" "${sys[$i]}" "${wall[$i]}" "$shown"
done
# The targets, on the filters alone and on the whole runs.
awk -v o="${filter_ms[1]}" -v c="${filter_ms[7]}" -v rc="${cpu[7]}" -v d="${filter_ms[2]}" -v e="${filter_ms[3]}" -v g="${filter_ms[4]}" -v p="${filter_ms[6]}" \
  -v ro="${cpu[1]}" -v rd="${cpu[2]}" -v re="${cpu[3]}" -v rg="${cpu[4]}" 'BEGIN {
  printf "Corruption off / copy only, filters: %.2f, runs: %.2f (target at most 1.5)\n", o / c, ro / rc
  printf "defaults / Corruption off, filters: %.2f, runs: %.2f (target at most 1.5)\n", d / o, rd / ro
  printf "every feature / glitch0r,  filters: %.2f, runs: %.2f (target below 1)\n", e / g, re / rg
  printf "every feature on its pool (wall) / glitch0r, filters: %.2f\n", p / g
}'
