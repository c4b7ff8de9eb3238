#!/usr/bin/env bash
# Part of scripts/run.sh, run inside dbus-run-session: on a home folder and keyring
# of its own, signs in to the local service, hands the sample files to the upload
# queue as the share program does, runs the queue as the application does until it
# is idle, and lists what the service stored.
#   scripts/queue-demo.sh KESTRUM_BENCH SAMPLES_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$1
samples=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-queue-demo-XXXXXX")
source scripts/dev-service.sh
source scripts/private-session.sh
trap 'stop_service; stop_private_session; rm -rf "$work"' EXIT
start_private_session
start_service

"$bench" sign-in --server "$url" --key "$key"
echo "handing the samples to the queue, for a new folder \"Run demo\""
"$bench" enqueue --new-folder "Run demo" "$samples"/*
"$bench" queue --until-idle
echo "stored by the service:"
curl -s "$url/__control/entries" | node -e '
  for (const e of JSON.parse(require("fs").readFileSync(0, "utf8")).entries)
    console.log(`  ${e.name} (${e.file_size} bytes, ${e.route})`)'
