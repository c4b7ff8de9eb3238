#!/usr/bin/env bash
# Part of scripts/run.sh, run inside dbus-run-session on a desktop with a display: on
# a home folder and keyring of its own, starts the local service, signs in with its
# demo account and opens the share sheet on the samples until the user ends it; then,
# once kestrum-uploader has finished what was handed to it, lists what was stored.
# The session bus is the demo's own, so there is no tray: notifications are logged.
#   scripts/share-demo.sh PROGRAM_FOLDER SAMPLES_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$1
samples=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-share-demo-XXXXXX")
source scripts/dev-service.sh
source scripts/private-session.sh
trap 'stop_service; stop_private_session; rm -rf "$work"' EXIT
start_private_session
start_service

email=$(json_field accounts.email < "$work/info.json")
password=$(json_field accounts.password < "$work/info.json")
"$bin/kestrum-bench" sign-in --server "$url" --email "$email" --password "$password"
echo "the share sheet is open, signed in as $email on $url: choose a folder and options, then Upload"
status=0
"$bin/kestrum-share" "$samples"/* || status=$?
echo "kestrum-share ended with status $status"

uploader_runs() { wait_for_bus_name com.kestrums.uploader 1 0; }
if uploader_runs; then
  echo "kestrum-uploader is uploading in the background; waiting until it quits"
  while uploader_runs; do sleep 1; done
fi
echo "stored by the service:"
curl -s "$url/__control/entries" | node -e '
  for (const e of JSON.parse(require("fs").readFileSync(0, "utf8")).entries)
    console.log(`  ${e.name}  ${e.file_size} bytes`)'
