#!/usr/bin/env bash
# Installs every Debian package the project needs; quiet and quick when all are present.
# setup.sh --bench also installs what the benchmarks compare against.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # libraries
  qt6-base-dev qt6-svg-dev libcurl4-openssl-dev nlohmann-json3-dev
  libvips-dev libwebp-dev libexiv2-dev libheif-dev
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libsecret-1-dev libsystemd-dev uuid-dev libgtest-dev libgmock-dev
  # programs the engine runs (xdg-open hands web pages to the desktop's browser)
  ffmpeg xdg-utils
  # test peers
  dbus dbus-x11 libglib2.0-bin python3-gi gnome-keyring libsecret-tools libimage-exiftool-perl trash-cli desktop-file-utils
  libxml2-utils
  libvips-tools libheif-examples openssl curl
  # a slow uplink for the progress tests: a private network namespace (util-linux's
  # unshare) whose loopback ip and tc shape
  iproute2
  # the programs driven from outside under a virtual display: Qt's X11 platform, the
  # accessibility bus and dogtail, fake desktop services, root-window screenshots
  qt6-qpa-plugins xvfb xauth at-spi2-core python3-dogtail python3-gi imagemagick
  # the icon themes of the common desktops, so that views are seen with real theme icons
  adwaita-icon-theme breeze-icon-theme
)

# Only the benchmarks compare against these.
if [ "${1:-}" = "--bench" ]; then
  packages+=(rclone time imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

# Node.js may come from another Debian source with npm bundled: ask for the commands.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The local service's npm packages (tests, the demo and benchmarks start it).
dev_service=$(cd "$(dirname "$0")/.." && pwd)/tools/dev-service
if [ ! -d "$dev_service/node_modules" ] || [ "$dev_service/package-lock.json" -nt "$dev_service/node_modules" ]; then
  echo "setup: installing the dev service's npm packages"
  (cd "$dev_service" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  touch "$dev_service/node_modules"
fi
