#!/usr/bin/env bash
# Installs what is missing, builds, then shows the upload engine end to end: starts
# the local Kestrum-compatible service, uploads a folder of sample files to it with
# kestrum-bench upload (small files by presigned PUT, a large one in parts), then once
# more to a service whose backend takes form-data uploads, and checks each time that
# what was stored equals the files; then hands the samples to the upload queue and
# runs it as the application will (scripts/queue-demo.sh); last, on a desktop with a
# display, opens kestrum-uploader signed in with a sample job queued (scripts/app-demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build/release release
bench=$PWD/build/release/bin/kestrum-bench

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-run-XXXXXX")
source scripts/dev-service.sh
trap 'stop_service; rm -rf "$work"' EXIT

samples=$work/samples
mkdir -p "$samples"
head -c 3145728 /dev/urandom > "$samples/holiday photo.jpg"
head -c 125829127 /dev/urandom > "$samples/long video.mp4"
printf 'Notes for the trip.\n' > "$samples/notes.txt"
: > "$samples/empty.txt"
(cd "$samples" && for f in *; do echo "$(stat -c %s "$f") $(sha256sum "$f" | cut -d' ' -f1)"; done | sort) > "$work/expected"

run_once() {
  start_service "$@"
  echo "== local service at $url $*"
  "$bench" upload --server "$url" --key "$key" "$samples"
  curl -s "$url/__control/objects" | node -e '
    const o = JSON.parse(require("fs").readFileSync(0, "utf8")).objects;
    console.log(o.map(x => x.size + " " + x.sha256).sort().join("\n"))' > "$work/stored"
  if diff -q "$work/expected" "$work/stored" >/dev/null; then
    echo "stored objects equal the sample files"
  else
    echo "STORED OBJECTS DIFFER FROM THE SAMPLE FILES"
    exit 1
  fi
  stop_service
}

run_once
run_once --backend form-data

echo "== the upload queue: a job handed over, then run as the application runs it"
dbus-run-session -- bash scripts/queue-demo.sh "$bench" "$samples" 2> >(grep -v 'Failed to set fd limit' >&2)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== the application, signed in to the local service with a sample job in its queue"
  dbus-run-session -- bash scripts/app-demo.sh "$bench" "$PWD/build/release/bin/kestrum-uploader" "$samples" \
    2> >(grep -v 'Failed to set fd limit' >&2)
else
  echo "(no display: kestrum-uploader is not opened; run this on a desktop to see it)"
fi
