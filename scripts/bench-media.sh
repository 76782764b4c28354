#!/usr/bin/env bash
# Times `splintra render` on real media, same machine, same run:
#  1. a generated 1920 x 1080, 25 fps H.264 clip of 250 frames, default
#     settings, against plain `ffmpeg -i` to the same codec settings;
#  2. a generated 120-frame 1080p PNG sequence, against the renderer before
#     its media rewrite (built from git revision OLD, default the last one
#     reading PNG through libpng), unless --no-old is given.
# Wall times are the best of RUNS runs (default 3; the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/.."
old_rev=${OLD:-09465bd}
runs=${RUNS:-3}
with_old=1
[[ ${1:-} == --no-old ]] && with_old=0
scripts/install-deps.sh
cmake -S . -B build/bench-media -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=OFF >/dev/null
cmake --build build/bench-media --target splintra -j 6 >/dev/null
splintra=$PWD/build/bench-media/splintra
work=$PWD/build/bench-media/media
mkdir -p "$work"
cd "$work"

if [[ ! -f clip.mp4 ]]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -c:v libx264 -pix_fmt yuv420p clip.mp4
fi
if [[ ! -f seq_0120.png ]]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 120 -start_number 1 seq_%04d.png
fi

# best wall time in seconds of a command, over $runs runs
best() {
  local best_t=""
  for ((i = 0; i < runs; i++)); do
    local s e t
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [[ -z $best_t ]] || (($(echo "$t < $best_t" | bc))); then best_t=$t; fi
  done
  printf '%.2f' "$best_t"
}

echo "machine: $(nproc) cores; best of $runs runs"
t_ffmpeg=$(best ffmpeg -v error -y -i clip.mp4 -c:v libx264 -pix_fmt yuv420p -c:a copy plain.mp4)
t_ours=$(best "$splintra" render clip.mp4 glitched.mp4 -q)
echo "250 x 1080p H.264: ffmpeg -i ${t_ffmpeg} s, splintra render ${t_ours} s," \
  "effect adds $(echo "scale=1; ($t_ours - $t_ffmpeg) * 100 / $t_ffmpeg" | bc) %"

t_seq=$(best "$splintra" render seq_%04d.png out_%04d.png --frames 1-120 -q)
echo "120 x 1080p PNG sequence: splintra render ${t_seq} s ($(echo "scale=1; 120 / $t_seq" | bc) fps)"
if ((with_old)); then
  if [[ ! -x old/build/splintra ]]; then
    rm -rf old && mkdir -p old/src
    git -C "$OLDPWD" archive "$old_rev" | tar -x -C old/src
    cmake -S old/src -B old/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPLINTRA_TESTS=OFF -DSPLINTRA_BENCHMARKS=OFF >/dev/null
    cmake --build old/build --target splintra -j 6 >/dev/null
  fi
  runs=1 t_old=$(best old/build/splintra render seq_%04d.png old_%04d.png --frames 1-120 -q)
  echo "120 x 1080p PNG sequence, before ($old_rev): ${t_old} s; now $(echo "scale=1; $t_old / $t_seq" | bc)x faster"
fi
