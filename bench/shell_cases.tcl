# The solids of shell-cases in OpenCASCADE DRAW, and our results beside them:
#   build/release/bench/shell-cases /tmp/shells && occt-draw -b -f bench/shell_cases.tcl
# Prints, per case, the best of five offsetshape (offsetload and offsetperform, intersection
# joins), thickshell, prism, bfuse and unifysamedom, bsplit by a plane, or unifysamedom of a
# hundred fused cubes times with the peer's volume and area, then
# checkshape, volume and area of our file from /tmp/shells (the directory can be set with the
# environment variable SHELL_CASES_DIR).
pload MODELING
set dir /tmp/shells
if {[info exists env(SHELL_CASES_DIR)]} { set dir $env(SHELL_CASES_DIR) }
offsetparameter 1e-7 p i
set figure_args {1e-7}
source [file join [file dirname [info script]] draw_cases.tcl]
box b 10 10 10
explode b f
pcylinder c 5 10
explode c f
timed "1 shell cube, top open, t 1" {offsetload b -1 b_6; offsetperform r}
ours 1
timed "2 shell cube, top open, t -1" {offsetload b 1 b_6; offsetperform r}
ours 2
puts "3 shell cube, closed, t 1: exact volume 488, area 984"
ours 3
timed "4 shell cylinder, top open, t 1" {offsetload c -1 c_2; offsetperform r}
ours 4
timed "5 shell cylinder, top open, t -1" {offsetload c 1 c_2; offsetperform r}
ours 5
timed "6 thicken cube's top, t 2" {thickshell r b_6 2 i}
ours 6
timed "7 thicken cylinder's side, t 1" {thickshell r c_1 1 i}
ours 7
timed "8 thicken cylinder's side, t -1" {thickshell r c_1 -1 i}
ours 8
timed "9 push cube's top by 5" {prism p b_6 0 0 5; bfuse f b p; unifysamedom r f}
ours 9
timed "10 split cylinder by the tilted plane, lump 0" {plane pl 0 0 5 1 0 2; mkface pf pl -20 20 -20 20; bclearobjects; bcleartools; baddobjects c; baddtools pf; bfillds; bsplit s; explode s so; copy s_1 r}
ours 10
# A hundred cubes in a row fused, then only unifysamedom timed.
set pieces {}
for {set k 0} {$k < 100} {incr k} { box cb$k [expr {10 * $k}] 0 0 10 10 10; lappend pieces cb$k }
bclearobjects; bcleartools
baddobjects cb0
eval baddtools [lrange $pieces 1 end]
bfillds
bbop fused 1
timed "11 merge_flush of 100 cubes in a row" {unifysamedom r fused}
ours 11
