#!/usr/bin/env bash
# The kernel's C interface per call (bench/kernel_capi_bench: primitives, transforms, meshes) and a
# sphere of radius 1 meshed at a chordal tolerance of 1e-4, beside OpenCASCADE's DRAW (Debian
# occt-draw: psphere, incmesh at the same deflection, best of 5) measured at the same time. Not part
# of CI, which runs no benchmarks (scripts/install-deps.sh installs occt-draw all the same).
#   scripts/kernel-capi-vs-peer.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
cmake --build "$build" --target kernel_capi_bench >/dev/null
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/kernel_capi_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median|_min' || true
if ! command -v occt-draw >/dev/null; then
  echo "occt-draw is not installed: no peer figures"; exit 0
fi
occt-draw -b -c '
pload MODELING
set best 1e9
for {set i 0} {$i < 5} {incr i} {
  psphere s 1
  set t0 [clock microseconds]
  incmesh s 1e-4
  set ms [expr {([clock microseconds] - $t0) / 1000.0}]
  if {$ms < $best} {set best $ms}
}
puts "OpenCASCADE psphere 1 + incmesh 1e-4: best of 5 [format %.2f $best] ms"
trinfo s
set t0 [clock microseconds]
for {set i 0} {$i < 1000} {incr i} { box b 2 3 4 }
puts "OpenCASCADE box: [format %.2f [expr {([clock microseconds] - $t0) / 1000.0}]] us per call (DRAW command)"
' 2>/dev/null | grep -E 'OpenCASCADE| triangles\.'
