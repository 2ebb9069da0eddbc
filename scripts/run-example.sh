#!/usr/bin/env bash
# Installs what is missing, builds the libraries and runs the example host over a real STEP file:
# the screw of the corpus beside the checkout when it is there, else the sample part.
#   scripts/run-example.sh [FILE] [host options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release -DORVALINTH_BUILD_TESTS=OFF -DORVALINTH_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target orvalinth-host
default=examples/data/block.step
[[ -f ../shared/corpus/step/screw.step ]] && default=../shared/corpus/step/screw.step
file="${1:-$default}"
shift || true
exec build/release/examples/orvalinth-host "$@" "$file"
