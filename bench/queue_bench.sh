#!/usr/bin/env bash
# Upload queue benchmark, on a private session bus, keyring and home folder (the
# user's own queue and settings are never touched), against the local service with
# a storage sink:
#   1. a job of FILES files of 1 KiB (and one of a tenth as many) run by
#      kestrum-bench queue, against kestrum-bench upload of the same files: wall
#      time, CPU, peak memory and bytes written by the queue; the queue's own CPU
#      per file is the difference of the two CPU times;
#   2. a job of PHOTOS photos of 12 MP converted to HEIC at the medium level, against
#      kestrum-bench convert of the same photos and kestrum-bench upload of the
#      converted files: the job's wall time over the larger of the two.
#
#   bench/queue_bench.sh [FILES [PHOTOS]]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  source bench/bench_setup.sh
  build_for_bench kestrum-bench
  rerun_on_private_bus "$0" "$@"
fi
shift
files=${1:-10000}
photos=${2:-100}
bench=$PWD/build/release/bin/kestrum-bench

source bench/bench_setup.sh
start_signed_in_session queue-bench "$bench" --sink

# "wall 1.23 s, cpu 2.34 s, peak 56.7 MiB" -> "1.23 2.34 56.7"
figures() { sed -E 's/.*wall ([0-9.]+) s, cpu ([0-9.]+) s, peak ([0-9.]+) MiB.*/\1 \2 \3/'; }

# Runs a job of the given files through the queue; prints "wall cpu peak written".
run_job() {
  "$bench" enqueue "$@" >/dev/null
  "$bench" queue --until-idle > "$work/queue.log"
  local line
  line=$(grep '^run ended' "$work/queue.log" | tail -1)
  grep -q 'failed 0;' <<<"$line" || { echo "the job had failures: $line"; exit 1; }
  echo "$(figures <<<"$line") $(sed -E 's/.*written (-?[0-9]+) bytes.*/\1/' <<<"$line")"
}

small_files() {
  local count=$1 folder=$2
  mkdir -p "$folder"
  head -c $((count * 1024)) /dev/urandom | split -b 1024 -a 6 - "$folder/f"
}

echo "== $files files of 1 KiB"
for count in $((files / 10)) "$files"; do
  data=$work/small-$count
  small_files "$count" "$data"
  read -r qwall qcpu qpeak written < <(run_job "$data"/*)
  read -r uwall ucpu upeak < <("$bench" upload --server "$url" --key "$key" "$data" | tail -1 | figures)
  awk -v n="$count" -v qw="$qwall" -v qc="$qcpu" -v qp="$qpeak" -v w="$written" -v uw="$uwall" -v uc="$ucpu" \
      -v up="$upeak" 'BEGIN {
    printf "%6d files  queue: wall %6.2f s, cpu %6.2f s, peak %6.1f MiB, written %.0f bytes (%.0f per file)\n", n, qw, qc, qp, w, w / n
    printf "              upload alone: wall %6.2f s, cpu %6.2f s, peak %6.1f MiB\n", uw, uc, up
    printf "              the queue'\''s own cpu: %.3f ms per file\n", (qc - uc) * 1000 / n }'
  rm -rf "$data"
done

echo "== $photos photos of 12 MP to HEIC, medium"
originals=$work/photos
mkdir -p "$originals"
for i in 1 2 3 4; do
  convert -size 4000x3000 plasma:fractal -quality 90 "$originals/seed$i.jpg"
done
for i in $(seq -w 1 "$photos"); do cp "$originals/seed$(( (10#$i - 1) % 4 + 1 )).jpg" "$originals/IMG_$i.jpg"; done
rm "$originals"/seed*.jpg
read -r cwall _ _ < <("$bench" convert --image-format heic --level medium --out "$work/converted" "$originals"/* | tail -1 | figures)
read -r uwall _ _ < <("$bench" upload --server "$url" --key "$key" "$work/converted" | tail -1 | figures)
read -r jwall jcpu jpeak _ < <(run_job --image-format heic --level medium "$originals"/*)
awk -v c="$cwall" -v u="$uwall" -v j="$jwall" -v p="$jpeak" 'BEGIN {
  larger = c > u ? c : u
  printf "conversion alone %.2f s, upload alone %.2f s, the job %.2f s (peak %.1f MiB): %.2f x the larger\n", c, u, j, p, j / larger }'
