#!/usr/bin/env bash
# What a large job's record costs to read, to write and to run: for jobs of 10,000,
# 100,000 and 300,000 files, plain and with the originals to remove, kestrum-bench
# job-record makes the job in a queue of its own (never the user's) without staged
# copies, then reads it and writes it back in a fresh process, printing the time and
# the peak memory of each beyond what the process held before it, and that peak over
# the record's size. Then kestrum-bench queue --until-idle runs that queue as the
# application does, signed in to the local service on a session bus, home folder and
# keyring of its own: every file fails (its staged copy is missing) and the job is
# kept with an error on each; its line "files done ..., peak ... MiB" is the run's
# peak memory, which follows with what it holds beyond the same command's peak on an
# empty queue, and that over the record's size.
#   bench/job_record_bench.sh [BUILD_DIR [FILES...]]
# KESTRUM_BENCH names another kestrum-bench to measure (an earlier build).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  source bench/bench_setup.sh
  rerun_on_private_bus "$0" "$@"
fi
shift
build=${1:-build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 300000)
bench=${KESTRUM_BENCH:-$PWD/$build/bin/kestrum-bench}

source bench/bench_setup.sh
start_signed_in_session record-bench "$bench" --sink
peakOf() { sed -E 's/.*peak ([0-9.]+) MiB.*/\1/'; }
mkdir -p "$work/empty"
baseline=$(XDG_DATA_HOME=$work/empty "$bench" queue --until-idle | grep '^files done' | peakOf)
echo "the queue command's peak on an empty queue: $baseline MiB"

for removal in "" --removal; do
  for files in "${sizes[@]}"; do
    rm -rf "$work/data"
    "$bench" job-record make "$work/data" "$files" $removal >/dev/null
    echo "== $files files${removal:+, with their originals to remove}"
    "$bench" job-record load "$work/data"
    record=$(find "$work/data" -name job.json -printf '%s\n' | head -1)
    set +e
    line=$(XDG_DATA_HOME=$work/data "$bench" queue --until-idle | grep '^files done')
    set -e
    peak=$(peakOf <<<"$line")
    echo "run: $line"
    awk -v p="$peak" -v b="$baseline" -v r="$record" 'BEGIN {
      printf "     %.1f MiB beyond the empty queue for a record of %.2f MB: %.2f x the record\n", p - b, r / 1e6, (p - b) * 1048576 / r }'
  done
done
