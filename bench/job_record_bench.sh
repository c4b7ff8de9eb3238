#!/usr/bin/env bash
# What a large job's record costs to read and to write: for jobs of 10,000, 100,000
# and 300,000 files, plain and with the originals to remove, kestrum-bench
# job-record makes the job in a queue of its own (never the user's), then reads it
# and writes it back in a fresh process, printing the time and the peak memory of
# each beyond what the process held before, and that peak over the record's size.
#   bench/job_record_bench.sh [BUILD_DIR [FILES...]]
# KESTRUM_BENCH names another kestrum-bench to measure (an earlier build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 300000)
bench=${KESTRUM_BENCH:-$PWD/$build/bin/kestrum-bench}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-record-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
for removal in "" --removal; do
  for files in "${sizes[@]}"; do
    rm -rf "$work/data"
    "$bench" job-record make "$work/data" "$files" $removal >/dev/null
    echo "== $files files${removal:+, with their originals to remove}"
    "$bench" job-record load "$work/data"
  done
done
