#!/usr/bin/env bash
# The kernel's STEP writer beside OpenCASCADE's, on bodies restored from BRep files: bench/step-write
# --time restores the file once and times writing its bodies as STEP text (best of REPEAT); DRAW
# (Debian occt-draw) restores the same file and times testwritestep into a scratch file (best of
# REPEAT). The two run as fresh processes one after the other, ROUNDS times, and each round prints
# both bests and their ratio (above 1: we are faster). The load average is printed before and after.
# Not part of CI: occt-draw is not installed by scripts/install-deps.sh.
#   scripts/step-write-vs-peer.sh [BUILD_DIR] [ROUNDS] [REPEAT] [FILE.brep...]
# Default files: the corpus bottle and terrain.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
rounds="${2:-5}"
repeat="${3:-20}"
shift $(( $# < 3 ? $# : 3 ))
corpus="${ORVALINTH_CORPUS_DIR:-../shared/corpus}"
files=("$@")
[ ${#files[@]} -eq 0 ] && files=("$corpus/brep/bottle.brep" "$corpus/brep/terrain.brep")
cmake --build "$build" --target step-write >/dev/null
if ! command -v occt-draw >/dev/null; then
  echo "occt-draw is not installed: no peer figures"; exit 0
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for file in "${files[@]}"; do
  for ((r = 1; r <= rounds; ++r)); do
    ours=$("$build/bench/step-write" --time "$file" "$repeat" | sed -n 's/.*best of [0-9]*: \([0-9.]*\) ms.*/\1/p')
    peer=$(occt-draw -b -c "
pload ALL
restore {$file} s
set best 1e9
for {set i 0} {\$i < $repeat} {incr i} {
  set t0 [clock microseconds]
  testwritestep {$scratch/peer.step} s
  set ms [expr {([clock microseconds] - \$t0) / 1000.0}]
  if {\$ms < \$best} {set best \$ms}
}
puts \"PEERBEST \$best\"
" 2>/dev/null | sed -n 's/^PEERBEST \([0-9.]*\).*/\1/p')
    ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }')
    printf '%s round %d: ours %s ms, testwritestep %s ms, ratio %s\n' "$(basename "$file")" "$r" "$ours" "$peer" "$ratio"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
