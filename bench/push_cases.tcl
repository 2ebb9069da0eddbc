# The solids of push-cases in OpenCASCADE DRAW, and our results beside them:
#   build/release/bench/push-cases /tmp/pushes && occt-draw -b -f bench/push_cases.tcl
# Prints, per case, the best of five peer runs (prism, bfuse and unifysamedom for the planar faces;
# offsetload with the round face alone offset by offsetonface, intersection joins, for the round
# ones) with the peer's volume and area, then checkshape, volume and area of our file from
# /tmp/pushes (the directory can be set with the environment variable PUSH_CASES_DIR).
pload MODELING
set dir /tmp/pushes
if {[info exists env(PUSH_CASES_DIR)]} { set dir $env(PUSH_CASES_DIR) }
offsetparameter 1e-7 p i
set figure_args {1e-9 -full}
source [file join [file dirname [info script]] draw_cases.tcl]
box b -5 -5 -5 10 10 10
explode b f
pcylinder c 5 10
explode c f
# The lower lump: the cylinder less the half-space above the slanted plane.
plane sp 0 0 5 1 0 2
mkface spf sp -100 100 -100 100
halfspace hs spf 0 0 100
bcut low c hs
explode low f
# Its wall is the face of area 50 pi (the disc has 25 pi, the ellipse 25 sqrt(5) pi / 2).
set side ""
foreach f [lsort [info globals low_*]] {
  if {abs([figure sprops $f] - 157.0796) < 0.01} { set side $f }
}
timed "1 push_pull_faces cube top and bottom +2" {prism p1 b_6 0 0 2; prism p2 b_5 0 0 -2; bfuse f1 b p1; bfuse f2 f1 p2; unifysamedom r f2}
ours 1
timed "2 push_pull cylinder side +1" {offsetload c 0; offsetonface c_1 1; offsetperform r}
ours 2
timed "3 push_pull lower lump's side +1 (elliptic rim)" [list eval "offsetload low 0; offsetonface $side 1; offsetperform r"]
ours 3
exit
