#!/usr/bin/env bash
# Configures and builds one tree: build.sh DIR [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
kind=${2:-release}
# Line tables (-g1) are enough for backtraces, sanitizer reports and profiles, and
# cost far less to compile and link than full debug information.
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                  -DKESTRUM_SANITIZE=OFF) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKESTRUM_SANITIZE=ON) ;;
  *) echo "build.sh: unknown kind $kind" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -- -k 0
