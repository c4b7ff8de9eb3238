#!/usr/bin/env bash
# Installs what is missing, builds, and shows the product on a desktop: makes a folder
# of sample photos (with their location in Exif) and short videos, starts the local
# Kestrum-compatible service, signs in with its demo account and opens the share
# sheet (kestrum-share) on the samples, as the file manager's "Send to Kestrum" does.
# With a display the user drives the sheet (scripts/share-demo.sh); without one it
# runs on a virtual display and uploads the samples by itself, into a new folder with
# their location removed. Either way it ends by listing what the service stored.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build/release release
bin=$PWD/build/release/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Photos taken "in Marseille" and clips that carry the same place.
samples=$work/samples
mkdir -p "$samples"
photo=0
for name in "Harbour" "Old town" "Beach at noon"; do
  photo=$((photo + 1))
  convert -seed "$photo" -size 1200x900 "plasma:" "$samples/$name.jpg"
  exiftool -q -overwrite_original -Make=Kestrum -Model="Sample camera" \
    -DateTimeOriginal="2026:07:14 10:3$photo:00" \
    -GPSLatitude=43.2965 -GPSLatitudeRef=N -GPSLongitude=5.3698 -GPSLongitudeRef=E \
    "$samples/$name.jpg"
done
clip=0
for name in "Boats" "Waves"; do
  clip=$((clip + 1))
  ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=30:duration=$((2 + clip))" \
    -f lavfi -i "sine=frequency=$((330 * clip)):duration=$((2 + clip))" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest \
    -metadata creation_time="2026-07-14T10:4$clip:00Z" -metadata location="+43.2965+005.3698/" \
    -y "$samples/$name.mp4"
done
echo "== sample photos and videos in $samples:"
(cd "$samples" && for f in *; do
  echo "  $f  $(stat -c %s "$f") bytes, location $(exiftool -s3 -n -GPSPosition "$f")"; done)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== the share sheet on your desktop, signed in to the local service"
  dbus-run-session -- bash scripts/share-demo.sh "$bin" "$samples" 2> >(grep -v 'Failed to set fd limit' >&2)
else
  echo "== no display: the share sheet on a virtual display, driven by tests/share_desktop/share_drive.py"
  bash tests/support/desktop/desktop_session.sh \
    /usr/bin/python3 tests/share_desktop/share_drive.py --demo "$bin/kestrum-share" "$samples"/* 2>&1 |
    grep -v -E 'Failed to set fd limit|dbus-daemon|SpiRegistry'
  echo "done: the samples are in the new folder, as the service stored them"
fi
