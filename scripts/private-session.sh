# Sourced by the scripts that run the programs on a desktop session of their own
# (inside dbus-run-session): a new home folder below $work and a keyring in it, so
# the user's own queue, settings and keyring are never touched.
# start_private_session sets it up; stop_private_session ends the keyring.

keyring_pid=""

# Waits until NAME has an owner on the session bus, asking TRIES times PAUSE seconds
# apart; fails when it never has.
#   wait_for_bus_name NAME TRIES PAUSE
wait_for_bus_name() {
  for _ in $(seq 1 "$2"); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
      "$1" 2>/dev/null | grep -q true && return 0
    sleep "$3"
  done
  return 1
}

start_private_session() {
  export HOME=$work/home
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
  mkdir -p "$HOME/.local/share/keyrings"
  printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring_pid=$!
  wait_for_bus_name org.freedesktop.secrets 100 0.1 && return 0
  echo "no keyring started"
  return 1
}

stop_private_session() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
    keyring_pid=""
  fi
}
