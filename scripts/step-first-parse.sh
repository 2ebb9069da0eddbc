#!/bin/sh
# The first STEP parse of a process, whole process, side by side with OpenCASCADE's DRAW
# (Debian occt-draw) on the generated 7.6 MB grid of 400 solids. A benchmark aid only; never run
# by the tests or CI. Each line: the median wall and CPU (user + system) times of RUNS fresh
# processes, the file's size over each, and the peak resident memory. On a busy machine the CPU
# time is the steadier figure.
#   scripts/step-first-parse.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build/release}
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/step-grid" "$dir/grid.stp"
bytes=$(wc -c <"$dir/grid.stp")
printf 'pload XDE\nexit\n' >"$dir/bare.tcl"
printf 'pload XDE\nReadStep D %s\nexit\n' "$dir/grid.stp" >"$dir/xde.tcl"
printf 'pload DATAEXCHANGE\ntestreadstep %s s\nexit\n' "$dir/grid.stp" >"$dir/shape.tcl"

# name, then the command: prints "name: median s, peak KB".
timed() {
  name=$1
  shift
  : >"$dir/times"
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f '%e %U %S %M' -o "$dir/one" "$@" >/dev/null 2>&1
    cat "$dir/one" >>"$dir/times"
    i=$((i + 1))
  done
  awk '{ print $1, $2 + $3, $4 }' "$dir/times" >"$dir/rows"
  wall=$(sort -n "$dir/rows" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  cpu=$(sort -n -k2 "$dir/rows" | awk '{ t[NR] = $2 } END { print t[int((NR + 1) / 2)] }')
  peak=$(sort -n -k3 "$dir/rows" | awk '{ m = $3 } END { print m }')
  awk -v n="$name" -v b="$bytes" -v w="$wall" -v c="$cpu" -v m="$peak" 'BEGIN {
    printf "%-36s wall %7.3f s (%6.1f MB/s)  cpu %7.3f s (%6.1f MB/s)  peak %6.1f MB\n",
           n, w, b / 1e6 / w, c, b / 1e6 / (c > 0 ? c : 1e-9), m / 1024 }'
}

echo "grid of 400 solids: $bytes bytes"
timed "orvalinth step-parse (parse, bind)" "$build/bench/step-parse" "$dir/grid.stp"
timed "orvalinth step-ap-open (document)" "$build/bench/step-ap-open" "$dir/grid.stp"
timed "occt-draw start (pload XDE)" occt-draw -b -f "$dir/bare.tcl"
timed "occt-draw ReadStep (XDE document)" occt-draw -b -f "$dir/xde.tcl"
timed "occt-draw testreadstep (shape)" occt-draw -b -f "$dir/shape.tcl"
