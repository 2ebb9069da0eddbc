#!/usr/bin/env bash
# Builds and runs every Google Benchmark program (never part of the tests).
#   scripts/bench.sh [benchmark filter regex]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release -DORVALINTH_BUILD_BENCH=ON >/dev/null
cmake --build --preset release
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_filter="${1:-.}"
done
