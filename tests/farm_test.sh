#!/usr/bin/env bash
# splintra farm on a one-node Slurm cluster that this test starts itself
# (munged, slurmctld and slurmd from Debian's munge and slurm-wlm, every file
# in a temporary folder, ports on 127.0.0.1) and stops again: a render in
# chunks equals the render on one machine, also after a task is killed
# mid-chunk and requeued; a second submit, an assembly with chunks missing
# or short are refused; a cancel leaves nothing behind; a float plate keeps
# its bits through the chunks.
# Usage: farm_test.sh BUILD_DIR. Exit status 77 (skipped) where no cluster can start.
set -euo pipefail
build=$(cd "$1" && pwd)
splintra=$build/splintra
export PATH=$PATH:/usr/sbin

# Mistakes refused before Slurm is asked anything, cluster or not: status, message.
while IFS='|' read -r want message args; do
  read -ra words <<<"$args"
  status=0
  err=$("$splintra" farm "${words[@]}" 2>&1 >/dev/null) || status=$?
  [[ $status == "$want" && $err == *"$message"* ]] ||
    { echo "FAIL: farm $args: status $status, $err (wanted $want, $message)" >&2; exit 1; }
done <<'EOF'
2|needs --chunk N|submit in.mp4 out.mp4
2|expected a whole number of frames above 0|submit in.mp4 out.mp4 --chunk 0
2|not standard input or output|submit - out.mp4 --chunk 5
2|drop --frame, --time|submit in.png out.png --chunk 5 --frame 3
1|no farm render of nothing.mp4 is under way|status nothing.mp4
2|they are submit, status and cancel|resubmit
1|/nowhere/.splintra-farm-x.mp4 is not visible on|task /nowhere/.splintra-farm-x.mp4 0123 0
EOF

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) == 0 ]] || skip "Slurm's daemons run as root here, and this is not root"
for p in munged slurmctld slurmd sbatch squeue scancel scontrol; do
  command -v "$p" >/dev/null || skip "$p is missing: install Debian's slurm-wlm and munge (scripts/install-deps.sh)"
done

dir=$(mktemp -d /tmp/splintra-farm.XXXXXX)
chmod 755 "$dir"  # munged wants its socket's folder open to all
daemons=()
cleanup() {
  if [[ -f $dir/slurm.conf ]]; then
    scancel --user=root >/dev/null 2>&1 || true
    for _ in $(seq 100); do
      [[ -z $(squeue --noheader 2>/dev/null) ]] && break
      sleep 0.2
    done
    # Each job step's slurmstepd keeps a socket in the spool folder until it has ended.
    for _ in $(seq 100); do
      compgen -G "$dir/spool/${node}_*" >/dev/null || break
      sleep 0.1
    done
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    kill "${daemons[i]}" 2>/dev/null || true
    wait "${daemons[i]}" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# The cluster.
node=$(hostname -s)
mkdir -m 700 "$dir/munge" "$dir/state" "$dir/spool"
chmod 755 "$dir/munge"
head -c 1024 /dev/urandom >"$dir/munge/munge.key"
chmod 600 "$dir/munge/munge.key"
munged --foreground --socket="$dir/munge/socket" --key-file="$dir/munge/munge.key" --log-file="$dir/munge/log" \
  --pid-file="$dir/munge/pid" --seed-file="$dir/munge/seed" 2>/dev/null &
daemons+=($!)
cat >"$dir/slurm.conf" <<EOF
ClusterName=splintrafarmtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=render Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$dir/slurm.conf
for _ in $(seq 50); do [[ -S $dir/munge/socket ]] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >/dev/null 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" >/dev/null 2>&1 &
daemons+=($!)
up=
for _ in $(seq 150); do
  if [[ $(sinfo --noheader --format=%t 2>/dev/null) == idle ]]; then up=1; break; fi
  sleep 0.2
done
[[ -n $up ]] || skip "the one-node Slurm cluster did not come up in 30 s: $(tail -n 2 "$dir"/slurm*.log 2>/dev/null | tr '\n' ' ')"
echo "cluster up: node $node, partition render"

cd "$dir"
mkdir work
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=1.2 -f lavfi -i sine=frequency=440:duration=1.2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata title="farm clip" small.mp4
ffmpeg -v error -f lavfi -i testsrc2=size=960x540:rate=25:duration=4.8 -c:v ffv1 -pix_fmt yuv444p big.mkv
look=(--set "Seed Mode=Auto (frame)" --set "Corrupt Amount=60" --set "RGB Split/Enable=on")

# Waits until the farm render of OUT has ended: its work folder removed by the assembly.
wait_done() {
  local out=$1 work
  work=$(dirname "$out")/.splintra-farm-$(basename "$out" | tr % '#')
  for _ in $(seq 900); do
    [[ -d $work ]] || return 0
    if ! "$splintra" farm status "$out" 2>/dev/null | grep -qE 'PENDING|RUNNING|CONFIGURING|COMPLETING'; then
      [[ -d $work ]] || return 0
      "$splintra" farm status "$out"
      cat "$work"/logs/*.log
      fail "the farm render of $out stopped without writing it"
    fi
    sleep 0.2
  done
  fail "the farm render of $out did not end in 180 s"
}

# Matroska files get a random segment id, so two renders on one machine differ
# there too: theirs are compared packet by packet, with the tags.
same_packets() {
  local f
  for f in "$1" "$2"; do
    ffmpeg -v error -i "$f" -map 0 -c copy -f framemd5 - | grep -v '^#'
    ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_name,pix_fmt,width,height,r_frame_rate -of flat "$f"
  done >packets.txt
  local half=$(($(wc -l <packets.txt) / 2))
  [[ $half -gt 0 ]] && cmp -s <(head -n "$half" packets.txt) <(tail -n "$half" packets.txt)
}

job_of() { sed -n "s/^$1 job \([0-9]*\).*/\1/p"; }

# 1. Three chunks, assembled with the clip's sound and title: the very file one machine writes.
"$splintra" render small.mp4 single.mp4 "${look[@]}"
"$splintra" farm submit small.mp4 work/farm.mp4 "${look[@]}" --chunk 10 --partition render | tee submit.txt
grep -q '^frames 0-29 in 3 chunks of 10$' submit.txt || fail "submit did not report 3 chunks of 10"
[[ -n $(job_of render <submit.txt) && -n $(job_of assembly <submit.txt) ]] || fail "submit printed no job ids"
"$splintra" farm status work/farm.mp4
# Deep frames to a numbered OUT, meanwhile: 16-bit intermediates, a work folder named with a %.
mkdir single_seq work/seq
"$splintra" render small.mp4 single_seq/f_%03d.png "${look[@]}" --depth 16
"$splintra" farm submit small.mp4 work/seq/f_%03d.png "${look[@]}" --depth 16 --chunk 12 >/dev/null
# A float plate of half samples (random bits: highlights, negatives, NaN) to
# numbered EXRs: float intermediates keep every bit a PNG would lose.
ffmpeg -v error -f rawvideo -pix_fmt gbrpf32le -s 64x48 -i /dev/urandom -frames:v 1 -format half plate.exr
mkdir single_exr work/exr
"$splintra" render plate.exr single_exr/p_%d.exr "${look[@]}" --frames 0-5
"$splintra" farm submit plate.exr work/exr/p_%d.exr "${look[@]}" --frames 0-5 --chunk 2 >/dev/null
wait_done work/farm.mp4
cmp single.mp4 work/farm.mp4 || fail "the farm's farm.mp4 differs from the single-machine render"
echo "3-chunk render equals the single-machine file: $(stat -c %s single.mp4) bytes"
wait_done work/seq/f_%03d.png
[[ $(ls work/seq | wc -l) == 30 ]] || fail "the numbered OUT has $(ls work/seq | wc -l) files, not 30"
for f in single_seq/*.png; do
  cmp "$f" "work/seq/${f#single_seq/}" || fail "frame ${f#single_seq/} of the deep sequence differs"
done
echo "the deep sequence's 30 frames equal the single-machine render's"
wait_done work/exr/p_%d.exr
for f in single_exr/*.exr; do
  cmp "$f" "work/exr/${f#single_exr/}" || fail "frame ${f#single_exr/} of the float plate differs"
done
exrheader work/exr/p_3.exr | grep -q '16-bit floating-point' || fail "the farm's EXR frames are not half, as the plate"
echo "the float plate's 6 frames equal the single-machine render's"

# 2. A task killed outright mid-chunk goes back in the queue and renders its chunk again from the start.
"$splintra" render big.mkv single.mkv "${look[@]}" --jobs 1
"$splintra" farm submit big.mkv work/killed.mkv "${look[@]}" --jobs 1 --chunk 40 | tee submit.txt
array=$(job_of render <submit.txt)
part=work/.splintra-farm-killed.mkv/chunk-000001.part
for _ in $(seq 600); do
  [[ $(ls "$part" 2>/dev/null | grep -c '\.png$') -ge 2 ]] && break
  sleep 0.05
done
[[ -d $part ]] || fail "chunk 1 was never seen part-rendered"
task=$(squeue --noheader --array --jobs="$array" --format='%i %A' | awk -v t="${array}_1" '$1 == t { print $2 }')
pids=$(scontrol listpids "$task" | awk 'NR > 1 { print $1 }')
killed=
for p in $pids; do
  if [[ $(cat "/proc/$p/comm" 2>/dev/null) == splintra ]]; then kill -9 "$p"; killed=$p; fi
done
[[ -n $killed ]] || fail "found no render process of task ${array}_1"
echo "killed task ${array}_1 (process $killed) with $(ls "$part" | wc -l) frames of its chunk written"
# Slurm holds a requeued job for two minutes before it may start again; let it go now.
for _ in $(seq 100); do
  [[ $(squeue --noheader --jobs="$task" --format=%T) == PENDING ]] && break
  sleep 0.1
done
"$splintra" farm status work/killed.mkv
scontrol update JobId="$task" StartTime=now
wait_done work/killed.mkv
scontrol show job "$task" | grep -q 'Restarts=1' || fail "task ${array}_1 was not requeued"
same_packets single.mkv work/killed.mkv || fail "killed.mkv differs from the single-machine render after the requeue"
echo "after the requeue every packet equals the single-machine file's: $(($(grep -c , packets.txt) / 2)) packets"

# 3. Refusals while a render waits, then a cancel mid-render.
"$splintra" farm submit big.mkv work/held.mkv "${look[@]}" --jobs 1 --chunk 40 --sbatch-arg=--hold | tee submit.txt
array=$(job_of render <submit.txt)
work=work/.splintra-farm-held.mkv
"$splintra" farm status work/held.mkv | tee status.txt
grep -q "${array}_2 .*PENDING" status.txt || fail "status did not show the held task 2"
if "$splintra" farm submit big.mkv work/held.mkv --chunk 40 2>err.txt; then fail "a second submit of held.mkv ran"; fi
grep -q 'is under way' err.txt || fail "the second submit's refusal: $(cat err.txt)"
token=$(sed -n 's/^token //p' "$work/job")
if "$splintra" farm assemble "$PWD/$work" "$token" 2>err.txt; then fail "an assembly without chunks ran"; fi
grep -q 'chunk 0 (frames 0-39) is missing' err.txt || fail "the missing chunk's refusal: $(cat err.txt)"
mkdir "$work/chunk-000000"
cp single.mp4 "$work/chunk-000000/00000000.png"
if "$splintra" farm assemble "$PWD/$work" "$token" 2>err.txt; then fail "an assembly of a short chunk ran"; fi
grep -q 'chunk 0 (frames 0-39) is short: frame 1 is missing' err.txt || fail "the short chunk's refusal: $(cat err.txt)"
rm -r "$work/chunk-000000"
scontrol release "$array"
for _ in $(seq 600); do
  [[ $(cat "$work"/chunk-*.part/*.png 2>/dev/null | wc -c) -gt 0 ]] && break
  sleep 0.05
done
ls "$work"/chunk-*.part/*.png >/dev/null 2>&1 || fail "no task of held.mkv had written a frame in 30 s"
"$splintra" farm cancel work/held.mkv
[[ ! -e $work ]] || fail "cancel left the work folder"
left=$(ls -A work | grep -v -x -e farm.mp4 -e killed.mkv -e seq -e exr || true)
[[ -z $left ]] || fail "cancel left: $left"
[[ -z $(squeue --noheader --jobs="$array" --format='%i %T' | grep -v -e CANCELLED -e COMPLETED) ]] ||
  fail "jobs of the cancelled render still run"
echo "cancel left nothing"
