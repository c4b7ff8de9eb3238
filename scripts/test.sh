#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite twice: in a normal build
# and with AddressSanitizer + UndefinedBehaviorSanitizer. Fails if either fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build/release release

jobs=$(nproc)
run_suites() {
  echo "== tests: $1"
  # Each run gets its own session bus, as a desktop session would have.
  dbus-run-session -- ctest --test-dir "$1" --output-on-failure --timeout 600 -j"$jobs"
}

# The sanitizer build runs beside the normal build's tests, below them in priority:
# it takes the time they leave the processors idle (waiting on the local service, a
# slowed link or a virtual display) without slowing them.
mkdir -p build
nice -n 15 bash scripts/build.sh build/asan asan > build/asan-build.log 2>&1 &
asan_build=$!
trap 'kill "$asan_build" 2>/dev/null || true' EXIT

status=0
run_suites build/release || status=1
echo "== build: build/asan"
asan_built=0
wait "$asan_build" && asan_built=1
cat build/asan-build.log
[ "$asan_built" -eq 1 ] || exit 1
# The suppressions' path is quoted: the clone may lie in a folder whose name has spaces.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=\"$PWD/tests/lsan.supp\":print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suites build/asan || status=1
exit $status
