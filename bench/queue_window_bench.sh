#!/usr/bin/env bash
# Files per second of a job of FILES small files (1 KiB) run by kestrum-uploader with
# its window open (offscreen: without a tray the window's Uploads page shows the
# panel, redrawn at every change of the queue), against the same job run by
# kestrum-bench queue alone; on a private session bus, keyring and home folder,
# against the local service with a storage sink. RUNS times, one line each.
#
#   bench/queue_window_bench.sh [FILES [RUNS]]
# KESTRUM_BIN names another build's program folder to measure (an earlier build).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  source bench/bench_setup.sh
  build_for_bench kestrum-bench kestrum-uploader
  rerun_on_private_bus "$0" "$@"
fi
shift
files=${1:-20000}
runs=${2:-1}
bin=${KESTRUM_BIN:-$PWD/build/release/bin}

app_pid=""
before_exit() { [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true; }
source bench/bench_setup.sh
start_signed_in_session window-bench "$bin/kestrum-bench" --sink
queue=$HOME/.local/share/kestrum-uploader/Library/Caches/UploadQueue

data=$work/files
mkdir -p "$data"
head -c $((files * 1024)) /dev/urandom | split -b 1024 -a 6 - "$data/f"
now() { date +%s.%N; }

for run in $(seq 1 "$runs"); do
  # The queue alone: its own figures, up to the end of its run.
  "$bin/kestrum-bench" enqueue "$data"/* >/dev/null
  "$bin/kestrum-bench" queue --until-idle > "$work/queue.log"
  line=$(grep '^run ended' "$work/queue.log" | tail -1)
  grep -q "files done $files, failed 0;" <<<"$line" || { echo "the queue's job did not upload every file: $line"; exit 1; }
  alone=$(sed -E 's/.*wall ([0-9.]+) s.*/\1/' <<<"$line")
  alone_cpu=$(sed -E 's/.*cpu ([0-9.]+) s.*/\1/' <<<"$line")

  # The application with its window open, from its start until the job has left the queue.
  "$bin/kestrum-bench" enqueue "$data"/* >/dev/null
  start=$(now)
  QT_QPA_PLATFORM=offscreen "$bin/kestrum-uploader" > "$work/app.log" 2>&1 &
  app_pid=$!
  while [ -n "$(ls -A "$queue" 2>/dev/null)" ]; do
    kill -0 "$app_pid" 2>/dev/null || { echo "kestrum-uploader ended early:"; cat "$work/app.log"; exit 1; }
    sleep 0.2
  done
  windowed=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.2f", a - b }')
  # Its processor time so far (user and system, in clock ticks).
  windowed_cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$app_pid/stat")
  # Of which its main thread's, which the window shares with the queue's steps.
  main_cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$app_pid/task/$app_pid/stat")
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""

  awk -v r="$run" -v n="$files" -v q="$alone" -v qc="$alone_cpu" -v w="$windowed" -v wc="$windowed_cpu" -v mc="$main_cpu" 'BEGIN {
    printf "run %d: %d files of 1 KiB: the queue alone %.2f s (%.0f files/s, cpu %.2f s); with the window open %.2f s (%.0f files/s, cpu %.2f s, main thread %.2f s): %.2f times\n",
      r, n, q, n / q, qc, w, n / w, wc, mc, q / w }'
done
