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
