# Sourced by the benchmarks that run the programs, from the repository's top folder.

# Installs what the benchmarks and their comparisons need (scripts/setup.sh --bench,
# which also brings the local service's packages) and builds the targets named in the
# release tree.
#   build_for_bench TARGET...
build_for_bench() {
  bash scripts/setup.sh --bench
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_SANITIZE=OFF >/dev/null
  cmake --build build/release --target "$@" >/dev/null
}

# Runs SCRIPT again on a session bus of its own, with --inside before its arguments.
#   rerun_on_private_bus SCRIPT ARGS...
rerun_on_private_bus() {
  local script=$1
  shift
  exec dbus-run-session -- bash "$script" --inside "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
}

# Inside rerun_on_private_bus: a scratch folder ($work, removed at exit), a home
# folder and keyring of the run's own, the local service started with ARGS ($url,
# $key), and kestrum-bench BENCH signed in to it. At exit, the caller's function
# before_exit runs first when it has one, then all this is stopped.
#   start_signed_in_session NAME BENCH ARGS...
start_signed_in_session() {
  local name=$1 bench=$2
  shift 2
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-$name-XXXXXX")
  source scripts/dev-service.sh
  source scripts/private-session.sh
  trap 'if declare -F before_exit >/dev/null; then before_exit; fi; stop_service; stop_private_session; rm -rf "$work"' EXIT
  start_private_session
  start_service "$@"
  "$bench" sign-in --server "$url" --key "$key" >/dev/null
}
