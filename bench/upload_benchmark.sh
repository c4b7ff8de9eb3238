#!/usr/bin/env bash
# Upload benchmark. The same set (200 files of 2 MiB, 3 of 300 MiB) goes to a fresh
# local service each time:
#   kestrum      kestrum-bench upload (presign, storage PUTs, entries: the real routes)
#   rclone       Debian's rclone on the same s3rver (S3 remote, 4 transfers, 3 parts each)
#   curl         one curl with 6 PUTs in flight to URLs presigned before the clock starts
# then kestrum and curl once more against a storage sink that discards what it
# receives, which shows the client's own limit. Prints wall time, CPU time (user +
# system, children included) and peak memory of each, and checks that what was
# stored equals the files.
#
#   bench/upload_benchmark.sh [SMALL_COUNT [LARGE_COUNT]]
set -euo pipefail
cd "$(dirname "$0")/.."

small_count=${1:-200}
large_count=${2:-3}
small_size=$((2 * 1024 * 1024))
large_size=$((300 * 1024 * 1024))

source bench/bench_setup.sh
build_for_bench kestrum-bench
bench=$PWD/build/release/bin/kestrum-bench

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-upload-bench-XXXXXX")
source scripts/dev-service.sh
trap 'stop_service; rm -rf "$work"' EXIT

# --- the data set --------------------------------------------------------------
data=$work/data
mkdir -p "$data"
for i in $(seq -w 1 "$small_count"); do head -c "$small_size" /dev/urandom > "$data/small-$i.bin"; done
for i in $(seq 1 "$large_count"); do head -c "$large_size" /dev/urandom > "$data/large-$i.bin"; done
total=$(( small_count * small_size + large_count * large_size ))
(cd "$data" && for f in *; do echo "$(stat -c %s "$f") $(sha256sum "$f" | cut -d' ' -f1)"; done | sort) > "$work/expected"
echo "set: $small_count x 2 MiB + $large_count x 300 MiB = $total bytes"

# The service and the storage details the peers need.
start_bench_service() {
  start_service "$@"
  endpoint=$(json_field storage.endpoint < "$work/info.json")
  bucket=$(json_field storage.bucket < "$work/info.json")
  access_key=$(json_field storage.accessKeyId < "$work/info.json")
  secret_key=$(json_field storage.secretAccessKey < "$work/info.json")
}

# Runs a command under GNU time; prints one line of figures.
measure() {
  local label=$1
  shift
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/$label.log" 2>&1; then
    echo "$label: failed"
    tail -5 "$work/$label.log"
    return 1
  fi
  tail -1 "$work/time" | awk -v label="$label" -v bytes="$total" '{
    printf "%-16s wall %7.2f s   cpu %7.2f s   peak %7.1f MiB   %7.1f MB/s\n", label, $1, $2 + $3, $4 / 1024, bytes / 1e6 / $1 }'
}

# What the storage holds must be the files, byte for byte.
verify() {
  curl -s "$url/__control/objects" | node -e '
    const o = JSON.parse(require("fs").readFileSync(0, "utf8")).objects;
    console.log(o.map(x => x.size + " " + x.sha256).sort().join("\n"))' > "$work/stored"
  if diff -q "$work/expected" "$work/stored" >/dev/null; then echo "                 stored objects equal the files"; else echo "$1: STORED OBJECTS DIFFER"; return 1; fi
}

# Presigned PUT URLs for every file, made before the clock starts, as a curl config.
curl_config() {
  node - "$url" "$key" "$data" > "$work/curl.config" <<'JS'
const [url, key, dir] = process.argv.slice(2);
const fs = require('fs');
const path = require('path');
(async () => {
  const backend = 'kestrum-s3';
  const blocks = [];
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    const body = { clientName: name, clientMime: 'application/octet-stream', clientSize: fs.statSync(file).size,
      clientExtension: 'bin', uploadType: 'kestrum', backendId: backend, parentId: '', relativePath: '' };
    const r = await fetch(url + '/api/v1/s3/simple/presign', { method: 'POST', body: JSON.stringify(body),
      headers: { Authorization: 'Bearer ' + key, 'Content-Type': 'application/json', Accept: 'application/json' } });
    const reply = await r.json();
    if (!r.ok) throw new Error(JSON.stringify(reply));
    let block = `url = "${reply.url}"\nupload-file = "${file}"\noutput = "/dev/null"\nfail\n`;
    block += 'header = "Content-Type: application/octet-stream"\n';
    if (reply.acl) block += `header = "x-amz-acl: ${reply.acl}"\n`;
    blocks.push(block);
  }
  console.log(blocks.join('next\n'));
})().catch(e => { console.error(e); process.exit(1); });
JS
}

echo "== to s3rver"
start_bench_service
measure kestrum "$bench" upload --server "$url" --key "$key" "$data"
verify kestrum
stop_service

start_bench_service
: > "$work/rclone.conf"
measure rclone env -u AWS_CA_BUNDLE \
  RCLONE_CONFIG_KS_TYPE=s3 RCLONE_CONFIG_KS_PROVIDER=Other RCLONE_CONFIG_KS_ENDPOINT="$endpoint" \
  RCLONE_CONFIG_KS_ACCESS_KEY_ID="$access_key" RCLONE_CONFIG_KS_SECRET_ACCESS_KEY="$secret_key" \
  RCLONE_CONFIG_KS_REGION=us-east-1 RCLONE_CONFIG_KS_FORCE_PATH_STYLE=true \
  rclone --config "$work/rclone.conf" copy "$data" "ks:$bucket/rclone" \
  --transfers 4 --s3-upload-concurrency 3 --s3-chunk-size 20M --s3-upload-cutoff 100M --s3-no-check-bucket
verify rclone
stop_service

start_bench_service
curl_config
measure curl curl -sS --parallel --parallel-max 6 --config "$work/curl.config"
verify curl
stop_service

echo "== to a storage sink that discards what it receives"
start_bench_service --sink
measure kestrum-sink "$bench" upload --server "$url" --key "$key" "$data"
stop_service

start_bench_service --sink
curl_config
measure curl-sink curl -sS --parallel --parallel-max 6 --config "$work/curl.config"
stop_service
