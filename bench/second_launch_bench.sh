#!/usr/bin/env bash
# How long a second launch of kestrum-uploader waits for the running one to take its
# hand-over (a background launch, as the share program makes it), while the running
# one has no job, and while it runs a job of FILES files of 1 KiB against the local
# service with a storage sink: LAUNCHES launches each, half a second apart, timed from
# start to exit. The running one shows its window (offscreen; without a tray its
# Uploads page shows the panel), on a private session bus, keyring and home folder.
#
#   bench/second_launch_bench.sh [FILES [LAUNCHES]]
# KESTRUM_BIN names another build's program folder whose kestrum-uploader to measure
# (an earlier build); the job is made by this build's kestrum-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  source bench/bench_setup.sh
  build_for_bench kestrum-bench kestrum-uploader
  rerun_on_private_bus "$0" "$@"
fi
shift
files=${1:-200000}
launches=${2:-10}
bin=$PWD/build/release/bin
app=${KESTRUM_BIN:-$bin}/kestrum-uploader

app_pid=""
stop_app() {
  [ -z "$app_pid" ] && return 0
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
before_exit() { stop_app; }
source bench/bench_setup.sh
start_signed_in_session launch-bench "$bin/kestrum-bench" --sink
data=$HOME/.local/share
queue=$data/kestrum-uploader/Library/Caches/UploadQueue
now() { date +%s.%N; }

# The running instance, once it owns its name on the bus.
start_app() {
  QT_QPA_PLATFORM=offscreen "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for_bus_name com.kestrums.uploader 200 0.05 && return 0
  echo "kestrum-uploader did not start:"; cat "$work/app.log"; exit 1
}

# LAUNCHES second launches, their seconds one a line.
time_launches() {
  for _ in $(seq 1 "$launches"); do
    local start
    start=$(now)
    QT_QPA_PLATFORM=offscreen "$app" --background >/dev/null 2>&1
    awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.3f\n", a - b }'
    sleep 0.5
  done
}

summary() {
  sort -n | awk '{ v[NR] = $1 } END { printf "min %.3f s, median %.3f s, max %.3f s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

start_app
idle=$(time_launches | summary)
stop_app

"$bin/kestrum-bench" job-record make "$data" "$files" --staged >/dev/null
start_app
# Once the job's uploads are under way.
for _ in $(seq 1 600); do
  [ -n "$(find "$queue" -maxdepth 2 -name finished.jsonl 2>/dev/null)" ] && break
  sleep 0.1
done
during=$(time_launches)
left=$( (find "$queue" -mindepth 3 -maxdepth 3 -path '*/files/*' 2>/dev/null || true) | wc -l)
stop_app
[ "$left" -gt 0 ] || echo "(the job ended before the last launch: use more FILES)"

echo "second launch, no job: $idle"
echo "second launch, during a job of $files files: $(summary <<<"$during") ($left files still to upload after the last)"
