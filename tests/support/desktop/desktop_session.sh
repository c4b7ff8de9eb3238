#!/usr/bin/env bash
# Runs a command inside a private desktop session as a user would have one: a
# virtual X display (Xvfb), its own session bus, the accessibility bus, an unlocked
# keyring, a fake tray host and notification service, and a home folder of its
# own. The command (a driver, e.g. a python3-dogtail script) then starts the
# programs and drives them from outside.
#
#   desktop_session.sh COMMAND [ARGUMENT...]
#
# The command sees:
#   HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR  private folders
#   DISPLAY, DBUS_SESSION_BUS_ADDRESS                                   the session's
#   KESTRUM_DESKTOP_LOG        the fake services' calls, one JSON object a line
#   QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, XDG_CURRENT_DESKTOP=GNOME, QT_QPA_PLATFORM=xcb
# KESTRUM_DESKTOP_LOOK=dark makes it a KDE session in Breeze Dark instead: Qt's own
# KDE theme reads the palette from the session's kdeglobals (no icon theme there,
# so the programs show their bundled drawings). KESTRUM_DESKTOP_SCREEN sets a larger
# screen (for pictures at twice the scale); QT_SCALE_FACTOR passes to the programs.
# Exit status: the command's; 77 (a skip for CTest) when a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != "--inside" ]; then
  missing=()
  for tool in xvfb-run Xvfb xauth dbus-run-session gdbus gnome-keyring-daemon import; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || missing+=(at-spi-bus-launcher)
  /usr/bin/python3 -c 'import dogtail, gi, pyatspi' 2>/dev/null || missing+=("python3-dogtail")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "desktop_session: skipped, missing ${missing[*]} (scripts/setup.sh installs them)" >&2
    exit 77
  fi
  [ $# -gt 0 ] || { echo "usage: desktop_session.sh COMMAND [ARGUMENT...]" >&2; exit 2; }

  session=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-desktop.XXXXXX")
  home=$session/home
  trap 'rm -rf "$session"' EXIT
  mkdir -m 0700 "$session/runtime"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
  export HOME="$home" XDG_RUNTIME_DIR="$session/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export KESTRUM_DESKTOP_LOG="$session/desktop-services.jsonl"
  # A test suite run in the session keeps these folders as its own (PrivateFolders).
  export KESTRUM_TEST_FOLDERS="$session"
  # Xvfb outside: what the session bus starts on demand must see the display.
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  set +e
  # KESTRUM_DESKTOP_SCREEN: a larger screen, for pictures at twice the scale.
  xvfb-run -a -s "-screen 0 ${KESTRUM_DESKTOP_SCREEN:-1280x800}x24 -nolisten tcp" dbus-run-session -- "$0" --inside "$@"
  status=$?
  set -e
  exit $status
fi
shift

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

has_owner() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
wait_for_name() {
  for _ in $(seq 100); do has_owner "$1" && return 0; sleep 0.1; done
  echo "desktop_session: $1 did not appear on the session bus" >&2
  return 1
}

# The accessibility bus first: Qt waits for it, it does not start it.
gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress >/dev/null

# An unlocked keyring for the credential (its password comes on standard input).
mkdir -p "$XDG_DATA_HOME/keyrings"
printf 'kestrum-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
wait_for_name org.freedesktop.secrets

/usr/bin/python3 "$here/fake_desktop_services.py" "$KESTRUM_DESKTOP_LOG" &
pids+=($!)
wait_for_name org.kde.StatusNotifierWatcher
wait_for_name org.freedesktop.Notifications

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_CURRENT_DESKTOP=GNOME QT_QPA_PLATFORM=xcb
if [ "${KESTRUM_DESKTOP_LOOK:-light}" = dark ]; then
  # Breeze Dark as KDE Plasma writes it.
  cat >"$XDG_CONFIG_HOME/kdeglobals" <<'COLORS'
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
ForegroundLink=41,128,185

[Colors:View]
BackgroundNormal=35,38,41
BackgroundAlternate=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
ForegroundLink=41,128,185
ForegroundVisited=127,140,141

[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241

[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
COLORS
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
fi
set +e
"$@"
status=$?
set -e
exit $status
