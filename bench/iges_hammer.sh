#!/usr/bin/env bash
# The IGES open-and-mesh benchmark: hammer.iges (45 trimmed B-spline faces) opened and meshed
# through our C interface, beside OpenCASCADE's DRAW reading it with testreadiges and meshing it
# with incmesh 0.001 -relative. Not part of the tests; needs a release build with the iges-open
# tool and, for the peer's figures, occt-draw. Usage: bench/iges_hammer.sh [FILE] [REPEAT]
set -euo pipefail
cd "$(dirname "$0")/.."
file=${1:-../shared/corpus/iges/hammer.iges}
repeat=${2:-5}
file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
build/release/bench/iges-open "$file" "$repeat"
if command -v occt-draw >/dev/null; then
  tcl=$(mktemp --suffix=.tcl)
  trap 'rm -f "$tcl"' EXIT
  cat > "$tcl" <<TCL
pload MODELING DATAEXCHANGE
set best_read 1e9
set best_mesh 1e9
for {set i 0} {\$i < $repeat} {incr i} {
  dchrono r restart
  testreadiges {$file} s
  dchrono r stop
  dchrono m restart
  incmesh s 0.001 -relative
  dchrono m stop
  regexp {([0-9.]+) Seconds} [dchrono r show] -> read
  regexp {([0-9.]+) Seconds} [dchrono m show] -> mesh
  if {\$read < \$best_read} { set best_read \$read }
  if {\$mesh < \$best_mesh} { set best_mesh \$mesh }
}
puts "OpenCASCADE: testreadiges \$best_read s, incmesh 0.001 -relative \$best_mesh s (best of $repeat); [trinfo s]"
exit
TCL
  occt-draw -b -f "$tcl" 2>&1 | grep -E '^OpenCASCADE|triangles' || true
fi
