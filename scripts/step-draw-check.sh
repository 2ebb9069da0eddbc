#!/bin/sh
# OpenCASCADE's DRAW (Debian occt-draw) as the oracle for the kernel's STEP files: writes them with
# bench's step-write, then for each reads it with ReadStep and prints checkshape, the shape counts,
# volume (vprops), area (sprops), the bounding box and, for the coloured files, the colours and
# names DRAW finds. Not part of CI: occt-draw is not installed by scripts/install-deps.sh.
#
# Usage: scripts/step-draw-check.sh [BUILD_DIR]   (default build/release)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/step-write" "$out" > /dev/null
for f in "$out"/*.stp; do
  name=$(basename "$f" .stp)
  echo "== $name"
  occt-draw -b -c "
    pload MODELING XDE
    ReadStep D $f
    XGetOneShape s D
    puts \"checkshape: [checkshape s]\"
    set n [nbshapes s]
    regexp {SOLID\s*:\s*(\d+)} \$n -> solids
    regexp {SHELL\s*:\s*(\d+)} \$n -> shells
    regexp {FACE\s*:\s*(\d+)} \$n -> faces
    puts \"solids \$solids shells \$shells faces \$faces\"
    puts \"volume [lindex [vprops s] 2]\"
    puts \"area [lindex [sprops s] 2]\"
    puts \"bounding [bounding s]\"
    puts \"colours [XGetAllColors D]\"
    Xdump D
  " 2>&1 | grep -E '^(checkshape|solids|volume|area|bounding|colours)|(PART|ASSEMBLY|INSTANCE) ' || echo "DRAW failed on $f"
done
