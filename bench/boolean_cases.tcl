# DRAW's side of bench/boolean_cases_tool.cpp: `occt-draw -b -f bench/boolean_cases.tcl` with the
# environment variable BOOLEAN_BREP_DIR naming the folder the tool wrote. For every case: the best
# of three times of bfuse / bcut / bcommon on the same operands, then, when our result file is
# there, checkshape and the exact volume and area of our result beside DRAW's own; last, the ring
# of cylinders that bench/boolean_bench joins one by one.
pload MODELING
set dir ""
if {[info exists env(BOOLEAN_BREP_DIR)]} { set dir $env(BOOLEAN_BREP_DIR) }

# The mass line of vprops / sprops, which print rather than return it.
proc mass {command shape} {
  dlog reset; dlog on
  uplevel #0 [list $command $shape 1e-9 -full]
  set out [dlog get]; dlog off
  if {[regexp {Mass :\s+([0-9.eE+-]+)} $out -> m]} { return $m }
  return nan
}

proc operands {name} {
  uplevel #0 [operand_script $name]
}

# DRAW shapes live in the global scope: the commands that make the operands a and b of a case.
proc operand_script {name} {
  switch -glob -- $name {
    c1_* { return {box a 0 0 0 100 100 50; pcylinder b 20 70; ttranslate b 50 50 -10} }
    c2_touching_* { return {box a 0 0 0 10 10 10; box b 10 0 0 10 10 10} }
    c2_* { return {box a 0 0 0 10 10 10; box b 5 5 0 10 10 10} }
    c4_sphere_halved_* { return {psphere a 5; box b 0 -10 -10 20 20 20} }
    c4_sphere_equator_* { return {psphere a 5; box b -10 -10 0 20 20 20} }
    c4_sphere_turned_* { return {psphere a 5; box b 0 -10 -10 20 20 20; trotate b 0 0 0 0 0 1 30} }
    c4_sphere_wedge_* { return {psphere a 5; box b 0 0 -10 20 20 20} }
    c4_sphere_turned45_* { return {psphere a 5; box b 0 -10 -10 20 20 20; trotate b 0 0 0 0 0 1 45} }
    c4_sphere_turned90_* { return {psphere a 5; box b 0 -10 -10 20 20 20; trotate b 0 0 0 0 0 1 90} }
    c4_sphere_tipped_* { return {psphere a 5; box b 0 -10 -10 20 20 20; trotate b 0 0 5 0 1 0 [expr {0.05 * 180 / acos(-1)}]} }
    c6_cone_apex_* { return {pcone a 5 0 10; box b 0 -10 -10 20 20 40} }
    c6_cone_wedge_* { return {pcone a 5 0 10; box b 0 0 -10 20 20 40} }
    c6_cylinder_halved_* { return {pcylinder a 5 10; box b 0 -10 -10 20 20 40} }
    c4_* { return {psphere a 10; psphere b 6; ttranslate b 8 0 0} }
    c5_* { return {box a 0 0 0 10 10 10; psphere b 5; ttranslate b 10 10 10} }
    c7_* { return {box a 0 0 0 100 100 20; pcylinder b 15 20; ttranslate b 50 50 20} }
    c8_sphere_* { return {box a 0 0 0 10 10 10; psphere b 3; ttranslate b 5 5 5} }
    c8_inside_* { return {box a 0 0 0 10 10 10; box b 4 4 4 2 2 2} }
    c8_apart_* { return {box a 0 0 0 10 10 10; box b 20 0 0 10 10 10} }
    c3_coincident_* { return {box p 0 0 0 100 100 50; pcylinder h 20 70; ttranslate h 50 50 -10; bcut a p h; copy h b} }
    c3_flush_* { return {box p 0 0 0 100 100 50; pcylinder h 20 70; ttranslate h 50 50 -10; bcut a p h; pcylinder b 20 50; ttranslate b 50 50 0} }
    c6_crossing_* { return {pcylinder a 5 40; ttranslate a 0 0 -20; pcylinder b 5 40; ttranslate b 0 0 -20; trotate b 0 0 0 0 1 0 90} }
    c6_inside_* { return {pcylinder a 5 20; pcylinder b 3 20; ttranslate b 2 0 0} }
    c10_* { return {box a 0 0 0 100 50 20; box b 49.995 10 -1 0.01 30 22} }
    c9_torus_cut_tangent { return {ptorus a 20 5; box b -50 -50 5 100 100 100} }
    c9_torus_cut_upper { return {ptorus a 20 5; box b -50 -50 0 100 100 100} }
    c9_* { return {ptorus a 20 5; box b 0 -50 -50 100 100 100} }
  }
}

foreach {name op} {c1_cut bcut c2_join bfuse c2_cut bcut c2_common bcommon c2_touching_join bfuse
                   c4_spheres_cut bcut c4_sphere_halved_cut bcut c4_sphere_halved_common bcommon
                   c4_sphere_equator_cut bcut c4_sphere_equator_common bcommon c4_sphere_turned_cut bcut
                   c4_sphere_turned_common bcommon c4_sphere_wedge_cut bcut c4_sphere_turned45_cut bcut
                   c4_sphere_turned45_common bcommon c4_sphere_turned90_cut bcut c4_sphere_turned90_common bcommon
                   c4_sphere_tipped_cut bcut c4_sphere_tipped_common bcommon c6_cone_apex_cut bcut
                   c6_cone_wedge_cut bcut c6_cylinder_halved_cut bcut
                   c5_corner_sphere_cut bcut c5_corner_sphere_common bcommon c7_join bfuse
                   c8_inside_cut bcut c8_inside_join bfuse c8_inside_common bcommon c8_sphere_cut bcut
                   c8_apart_join bfuse c8_apart_cut bcut c3_coincident_join bfuse c3_flush_join bfuse
                   c6_crossing_join bfuse c6_inside_tangent_cut bcut c10_slot_cut bcut c9_torus_cut_half bcut
                   c9_torus_cut_tangent bcut c9_torus_cut_upper bcut} {
  operands $name
  set best 1e9
  for {set k 0} {$k < 3} {incr k} {
    dchrono t reset; dchrono t start
    $op r a b
    dchrono t stop
    dlog reset; dlog on; dchrono t show; set shown [dlog get]; dlog off
    if {[regexp {Elapsed time: .* ([0-9.eE+-]+) Seconds} $shown -> s] && $s < $best} { set best $s }
  }
  set rv [mass vprops r]
  set ra [mass sprops r]
  set line [format "%-24s draw %8.3f ms  volume %.4f area %.4f" $name [expr {$best * 1000}] $rv $ra]
  set file [file join $dir $name.brep]
  if {$dir ne "" && [file exists $file]} {
    restore $file o
    set ov [mass vprops o]
    set oa [mass sprops o]
    set check [string trim [checkshape o -short]]
    append line [format "  | ours volume %.4f (%.2e) area %.4f (%.2e) faces %s check: %s" $ov \
                   [expr {$ov / $rv - 1}] $oa [expr {$oa / $ra - 1}] [lindex [regexp -inline {FACE\s*:\s*(\d+)} [nbshapes o]] 1] $check]
  }
  puts $line
}

# The ring of bench/boolean_bench's BM_CylinderRingJoin/50: 50 cylinders r 5 h 40 on a circle of
# radius 30, each joined to the union of those before it; timed once, as there.
dchrono t reset; dchrono t start
for {set k 0} {$k < 50} {incr k} {
  set angle [expr {2 * acos(-1) * $k / 50}]
  pcylinder rod 5 40
  ttranslate rod [expr {30 * cos($angle)}] [expr {30 * sin($angle)}] 0
  if {$k == 0} { copy rod ring } else { bfuse joined ring rod; copy joined ring }
}
dchrono t stop
dlog reset; dlog on; dchrono t show; set shown [dlog get]; dlog off
regexp {Elapsed time: .* ([0-9.eE+-]+) Seconds} $shown -> s
puts [format "%-24s draw %8.3f s   volume %.4f" ring50_join $s [mass vprops ring]]
exit
