#!/usr/bin/env bash
# Share program benchmark, on a private session bus, keyring and home folder (the
# user's own queue and settings are never touched), against the local service:
#   1. the size estimate of PHOTOS photos of 12 MP and 5 videos (1080p, 5 s) for
#      HEIC and H.264 at the medium level: the time from the items being loaded to
#      the estimate (it includes the 350 ms wait before an estimate starts);
#   2. Upload pressed while 20 of the photos still load (a hand-off): the time from
#      Upload to the first item handed over, and to the whole hand-off.
#
#   bench/share_bench.sh [PHOTOS]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  source bench/bench_setup.sh
  build_for_bench kestrum-bench
  rerun_on_private_bus "$0" "$@"
fi
shift
photos=${1:-200}
bench=$PWD/build/release/bin/kestrum-bench

source bench/bench_setup.sh
start_signed_in_session share-bench "$bench"

# Every photo a link to one 12 MP JPEG of noise (the estimate converts three).
data=$work/data
mkdir -p "$data"
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=4000x3000,noise=alls=30:allf=t" -frames:v 1 -q:v 3 "$data/base.jpg"
for i in $(seq 1 "$photos"); do ln "$data/base.jpg" "$data/photo$i.jpg"; done
rm "$data/base.jpg"
for i in 1 2 3 4 5; do
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 -t 5 \
    -c:v libx264 -preset ultrafast -c:a aac -shortest "$data/clip$i.mp4"
done

# "   1.234 s  what" -> the seconds of the first line with `what`.
at() { grep -m1 "$1" "$2" | awk '{print $1}'; }

echo "== estimate of $photos photos of 12 MP and 5 videos (HEIC, H.264, medium)"
/usr/bin/time -f "%e %U %S" -o "$work/time" "$bench" share --estimate-only --image-format heic --level medium \
  --video-format mp4H264 --video-level medium "$data"/* > "$work/estimate.log"
loaded=$(at "every item handled" "$work/estimate.log")
estimated=$(at "estimate:" "$work/estimate.log")
grep "estimate:" "$work/estimate.log"
read -r wall user sys < "$work/time"
echo "loaded after $loaded s, estimated after $estimated s: $(awk "BEGIN{print $estimated - $loaded}") s for the estimate"
echo "program: wall $wall s, cpu $(awk "BEGIN{print $user + $sys}") s"

# Twenty of them: a hand-off copies every file into the queue.
echo "== Upload pressed while 20 photos load (hand-off)"
"$bench" share --hand-off --at-once --launch /bin/true $(ls "$data"/photo*.jpg | head -20) > "$work/handoff.log"
upload=$(at " Upload " "$work/handoff.log")
first=$(at "first item handed over" "$work/handoff.log")
whole=$(at "phase handedOff" "$work/handoff.log")
echo "Upload at $upload s; first item handed over $(awk "BEGIN{print $first - $upload}") s later; all after $(awk "BEGIN{print $whole - $upload}") s"
