#!/usr/bin/env bash
# Times the in-process video converter beside the plain ffmpeg program doing the
# same work: a transcode of a 30-second 1080p clip with the same encoder settings,
# and a remux of a large file beside `ffmpeg -c copy`. Prints both ratios
# (converter time / ffmpeg time; best of RUNS each).
#   bench/video_bench.sh [BUILD_DIR]   (default build/release; RUNS=3, REMUX_LOOPS=4)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bench="$build/bin/kestrum-bench"
runs=${RUNS:-3}
loops=${REMUX_LOOPS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== fixtures in $work"
ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 \
  -c:v libx264 -preset ultrafast -b:v 40M -c:a aac "$work/clip.mov"
# The large file: the clip several times over, by stream copy.
ffmpeg -v error -nostdin -y -stream_loop $((loops - 1)) -i "$work/clip.mov" -c copy "$work/large.mov"
ls -l "$work/clip.mov" "$work/large.mov" | awk '{print $5, $9}'

best() {  # best wall time in seconds of "$@", run $runs times
  local best=""
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    rm -rf "$work/ours"  # outputs of earlier runs, not timed
    best=$(echo "$start $end ${best:-1e9}" | awk '{t=$2-$1; print (t<$3)?t:$3}')
  done
  echo "$best"
}

echo "== transcode: 30 s of 1080p H.264 to H.264 (level high)"
line=$("$bench" video --video-format mp4H264 --level high --out "$work/ours" "$work/clip.mov")
echo "$line"
bitrate=$(echo "$line" | grep -o 'bitrate=[0-9]*' | head -1 | cut -d= -f2)
ours=$(best "$bench" video --video-format mp4H264 --level high --out "$work/ours" "$work/clip.mov")
theirs=$(best ffmpeg -v error -nostdin -y -i "$work/clip.mov" -map 0:v:0 -map 0:a:0 \
  -vf scale=1920:1080:out_color_matrix=bt709:out_range=tv,format=yuv420p \
  -c:v libx264 -preset veryfast -profile:v high -x264-params cabac=1 -b:v "$bitrate" -g 60 \
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
  -c:a aac -b:a 192000 -ac 2 -ar 48000 -movflags +faststart "$work/ffmpeg-transcode.mp4")
echo "converter ${ours}s, ffmpeg ${theirs}s, ratio $(echo "$ours $theirs" | awk '{printf "%.3f", $1/$2}')"

echo "== remux: $(du -h "$work/large.mov" | cut -f1) QuickTime to MP4 (stream copy)"
"$bench" video --video-format mp4H264 --level original --out "$work/ours" "$work/large.mov"
ours=$(best "$bench" video --video-format mp4H264 --level original --out "$work/ours" "$work/large.mov")
theirs=$(best ffmpeg -v error -nostdin -y -i "$work/large.mov" -map 0:v:0 -map 0:a -c copy \
  -movflags +faststart "$work/ffmpeg-remux.mp4")
echo "converter ${ours}s, ffmpeg ${theirs}s, ratio $(echo "$ours $theirs" | awk '{printf "%.3f", $1/$2}')"
