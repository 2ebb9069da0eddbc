#!/bin/sh
# Whole-process times of Debian's openscad on the shapes of bench/csg_bench.cpp, exported to STL.
# A benchmark aid only; never run by the tests or CI.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'difference() { sphere(10, $fn=100); translate([5, 0, 0]) sphere(10, $fn=100); }\n' >"$dir/difference.scad"
printf 'hull() { sphere(10, $fn=64); translate([15, 0, 0]) sphere(10, $fn=64); }\n' >"$dir/hull64.scad"
printf 'hull() { sphere(10, $fn=128); translate([15, 0, 0]) sphere(10, $fn=128); }\n' >"$dir/hull128.scad"
for shape in difference hull64 hull128; do
  start=$(date +%s.%N)
  openscad -o "$dir/$shape.stl" "$dir/$shape.scad" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$shape: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
done
