#!/usr/bin/env bash
# Runs a test program as a developer would, with HOME and every XDG base folder set
# to folders of theirs that hold their settings file, and fails when the program
# fails or anything in those folders changed: a suite keeps to folders of its own.
#
#   callers_folders_check.sh PROGRAM [ARGUMENT...]
set -euo pipefail

caller=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-caller.XXXXXX")
trap 'rm -rf "$caller"' EXIT
mkdir -p "$caller/.config/kestrum-uploader" "$caller/.local/share/Trash" "$caller/.cache" "$caller/.local/state"
mkdir -m 0700 "$caller/runtime"
printf '{\n  "serverURL": "https://drive.example.org",\n  "accountName": "Ann"\n}\n' \
  >"$caller/.config/kestrum-uploader/settings.json"

# Names, sizes, modes and times of everything there, and the files' contents.
snapshot() {
  (cd "$caller" && find . -printf '%p %s %m %T@\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
before=$(snapshot)

status=0
env HOME="$caller" XDG_CONFIG_HOME="$caller/.config" XDG_DATA_HOME="$caller/.local/share" \
  XDG_CACHE_HOME="$caller/.cache" XDG_STATE_HOME="$caller/.local/state" XDG_RUNTIME_DIR="$caller/runtime" \
  "$@" || status=$?

after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "callers_folders_check: the caller's folders changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
exit $status
