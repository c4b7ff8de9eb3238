#!/usr/bin/env bash
# Times `kestrum-bench convert` on a 30-second 1080p clip beside the plain ffmpeg
# command with the very same arguments, and prints the ratio of the median wall times.
#
#   bench/video_ratio.sh BUILD_DIR [FORMAT [LEVEL [RUNS [CPUS]]]]
#   e.g. bench/video_ratio.sh build/release webmVP9 high 3 0,1
#
# FORMAT is one the ffmpeg program converts (mp4AV1, webmAV1, webmVP9); the others
# are converted in process, and bench/video_bench.sh compares those.
# CPUS (a taskset list) pins both commands to those cores, to see a 2-core machine.
set -euo pipefail
build=$(realpath "$1")
format=${2:-mp4AV1}
level=${3:-high}
runs=${4:-3}
cpus=${5:-}
bench="$build/bin/kestrum-bench"
work=$(mktemp -d /tmp/kestrum-video-ratio-XXXXXX)
trap 'rm -rf "$work"' EXIT
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

clip="$work/clip1080.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=30 -f lavfi -i sine=d=30:frequency=440 \
  -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k "$clip"

# One run through a logging folder gives the exact arguments the engine passes.
real=$(dirname "$(command -v ffmpeg)")
mkdir -p "$work/log"
for p in ffmpeg ffprobe; do
  printf '#!/bin/sh\n[ "$(basename "$0")" = ffmpeg ] && printf "%%s\\0" "$@" > "%s/args"\nexec "%s/$(basename "$0")" "$@"\n' \
    "$work" "$real" > "$work/log/$p"
  chmod +x "$work/log/$p"
done
KESTRUM_FFMPEG_DIR="$work/log" "$bench" convert --video-format "$format" --video-level "$level" \
  --out "$work/out" "$clip" >/dev/null
if [ ! -s "$work/args" ]; then
  echo "video_ratio: $format is not converted by the ffmpeg program; use bench/video_bench.sh" >&2
  exit 2
fi
mapfile -d '' args < "$work/args"
args[-1]="file:$work/plain.out"

# "wall cpu" of one command, children included (bash's own timer, no extra tools).
measure() {
  local TIMEFORMAT='%3R %3U %3S' times
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

engineWall=() engineCPU=() plainWall=() plainCPU=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out"
  read -r w c < <(measure "${pin[@]}" "$bench" convert --video-format "$format" --video-level "$level" \
    --out "$work/out" "$clip")
  engineWall+=("$w") engineCPU+=("$c")
  read -r w c < <(measure "${pin[@]}" "$real/ffmpeg" "${args[@]}")
  plainWall+=("$w") plainCPU+=("$c")
done
ew=$(median "${engineWall[@]}") ec=$(median "${engineCPU[@]}")
pw=$(median "${plainWall[@]}") pc=$(median "${plainCPU[@]}")
echo "format $format, level $level, runs $runs${cpus:+, cpus $cpus}"
echo "kestrum-bench wall: ${engineWall[*]} s (median $ew); cpu median $ec s"
echo "plain ffmpeg  wall: ${plainWall[*]} s (median $pw); cpu median $pc s"
awk -v ew="$ew" -v pw="$pw" -v ec="$ec" -v pc="$pc" \
  'BEGIN { printf "ratio: wall %.3f, cpu %.3f\n", ew / pw, ec / pc }'
