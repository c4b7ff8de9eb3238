#!/usr/bin/env bash
# Pictures of the real programs under Xvfb, for review by eye: kestrum-uploader's
# settings tabs, its tray panel and its Uploads page on a desktop without a tray,
# and the share sheet's phases; light (GNOME, Adwaita's icons) and dark (KDE in
# Breeze Dark, the bundled drawings), each at 1x, 1.25x and 2x. They go into
# BUILD_DIR/tests/screenshots as desktop-*-LOOK@SCALEx.png and
# share-desktop-*-LOOK@SCALEx.png.
#
#   tests/support/desktop/pictures.sh [BUILD_DIR]     (build/release by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$source/build/release}" && pwd)
pictures=$build/tests/screenshots
mkdir -p "$pictures"

status=0
for look in light dark; do
  for scale in 1 1.25 2; do
    screen=1280x800
    [ "$scale" = 2 ] && screen=2560x1600
    run() {
      KESTRUM_DESKTOP_LOOK=$look KESTRUM_DESKTOP_SCREEN=$screen QT_SCALE_FACTOR=$scale \
        bash "$here/desktop_session.sh" /usr/bin/python3 "$@" || { echo "pictures.sh: $look at ${scale}x: $1 failed" >&2; status=1; }
    }
    run "$source/tests/app_desktop/pictures_drive.py" "$build/bin/kestrum-uploader" "$build/bin/kestrum-bench" \
        "$pictures" "$look@${scale}x"
    run "$source/tests/share_desktop/pictures_drive.py" "$build/bin/kestrum-share" "$pictures" "$look@${scale}x"
  done
done
exit $status
