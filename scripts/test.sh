#!/usr/bin/env bash
# Installs what is missing, builds in Release with assertions and runs every test.
#   scripts/test.sh [PRESET]     (default: release; also debug, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
jobs=$(nproc)
ctest --preset "$preset" -j "$jobs"
