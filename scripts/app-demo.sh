#!/usr/bin/env bash
# Part of scripts/run.sh, run inside dbus-run-session on a desktop with a display: on
# a home folder and keyring of its own, starts the local service, signs in with its
# demo account, hands the sample files to the upload queue as the share program
# does, and opens kestrum-uploader on them until the user closes it. The session
# bus is the demo's own, so there is no tray: the settings window shows the uploads.
#   scripts/app-demo.sh KESTRUM_BENCH KESTRUM_UPLOADER SAMPLES_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$1
uploader=$2
samples=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-app-demo-XXXXXX")
source scripts/dev-service.sh
source scripts/private-session.sh
trap 'stop_service; stop_private_session; rm -rf "$work"' EXIT
start_private_session
start_service

email=$(json_field accounts.email < "$work/info.json")
password=$(json_field accounts.password < "$work/info.json")
"$bench" sign-in --server "$url" --email "$email" --password "$password"
"$bench" enqueue --new-folder "App demo" "$samples"/*
echo "kestrum-uploader is open, signed in as $email on $url; close its window when the upload is done"
KESTRUM_SERVICE_SITE=$url "$uploader"
