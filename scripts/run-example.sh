#!/usr/bin/env bash
# Installs what is missing, builds the libraries and runs the example host over a sample file.
#   scripts/run-example.sh [FILE] [host options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release -DORVALINTH_BUILD_TESTS=OFF -DORVALINTH_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target orvalinth-host
file="${1:-examples/data/block.step}"
shift || true
exec build/release/examples/orvalinth-host "$@" "$file"
