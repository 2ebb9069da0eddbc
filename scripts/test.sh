#!/usr/bin/env bash
# Installs what is missing, builds in Release with assertions and runs every test; then builds the
# readers of outside input with AddressSanitizer and UBSan and runs their tests and fuzz seeds, and
# has clang check the sources of the fuzz build.
#   scripts/test.sh [PRESET]     (default: release; also debug, asan, tsan: that preset alone)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/install-deps.sh
# Under CI the benchmarks are left out: they are no tests, and a cold build on two cores must stay
# well inside the time CI allows. A developer's build keeps them.
bench=()
if [ -n "${CI:-}" ]; then bench=(-DORVALINTH_BUILD_BENCH=OFF); fi
cmake --preset "$preset" "${bench[@]}"
cmake --build --preset "$preset"
jobs=$(nproc)
ctest --preset "$preset" -j "$jobs" --no-tests=error
if [ "$preset" = release ]; then
  bash scripts/test-asan-parsers.sh
  bash scripts/clang-syntax-check.sh
fi
