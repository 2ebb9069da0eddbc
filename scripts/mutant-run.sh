#!/bin/sh
# Mutant run of the reading library: corpus STEP, BRep text and zip files changed at random with a
# fixed seed, each opened and meshed through the C interface of an ASan+UBSan build in a child
# process (bench/mutants/mutant_run.cpp). Not part of the tests: it takes a while.
#
#   scripts/mutant-run.sh [OUT] [mutant_run options...]
#
# Builds the asan preset's liborvalinth_capi (3 jobs) unless it is there, compiles the driver
# against it, and writes OUT/summary.txt (default build/mutants) with every failing mutant kept
# beside it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/mutants"}
[ $# -gt 0 ] && shift
corpus=${ORVALINTH_CORPUS_DIR:-"$root/../shared/corpus"}
build="$root/build/asan"
[ -f "$build/CMakeCache.txt" ] || cmake --preset asan -S "$root" >/dev/null
cmake --build "$build" -j3 --target orvalinth_capi
lib="$build/lib"
mkdir -p "$out"
g++ -std=c++20 -O1 -g -Wall -Wextra -fsanitize=address,undefined \
  -I"$root/crates/orvalinth-capi/include" "$root/bench/mutants/mutant_run.cpp" \
  -L"$lib" -lorvalinth_capi -Wl,-rpath,"$lib" -o "$out/mutant_run"
ASAN_OPTIONS=exitcode=86:detect_leaks=1:allocator_may_return_null=0 \
UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1 \
LSAN_OPTIONS=exitcode=88 \
  "$out/mutant_run" "$corpus" "$out" "$@"
