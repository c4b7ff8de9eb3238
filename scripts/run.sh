#!/usr/bin/env bash
# Installs what is missing and builds everything. There is no program to start
# yet: the engine library, its tests and kestrum-bench are what exists so far.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build/release release
echo "Built the engine (build/release). No program to start yet: the uploader's windows come later."
