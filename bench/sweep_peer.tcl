# OpenCASCADE's side of bench/sweep_bench.cpp for the revolve and the pipe, in DRAW:
#   occt-draw -b -f bench/sweep_peer.tcl
# Prints the best and the median wall time of ten builds of each, their CPU time, and the
# solids' volume as a check that both sides build the same thing.
pload MODELING
# On a loaded machine the wall times spread widely: the CPU time a build (user and system over
# the ten, from /proc) compares with sweep_bench's CPU column.
proc cpu_ms {} {
  set f [open /proc/self/stat]
  set fields [split [lindex [split [read $f] ")"] end]]
  close $f
  # utime and stime, in ticks of 10 ms, are fields 14 and 15 of the line (12 and 13 after the name).
  return [expr {([lindex $fields 12] + [lindex $fields 13]) * 10.0}]
}
proc best_of {name script} {
  set times {}
  set cpu0 [cpu_ms]
  for {set k 0} {$k < 10} {incr k} {
    set t0 [clock microseconds]
    uplevel #0 $script
    lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
  }
  set cpu [expr {([cpu_ms] - $cpu0) / 10}]
  set times [lsort -real $times]
  puts "$name: best [format %.2f [lindex $times 0]] ms, median [format %.2f [lindex $times 5]] ms,\
        CPU [format %.1f $cpu] ms a build"
}

# A 1000-gon of radius 1 about (5, 0) in the xy plane, revolved a full turn about the y axis.
set points {}
for {set i 0} {$i < 1000} {incr i} {
  set a [expr {2 * acos(-1) * $i / 1000}]
  lappend points [expr {5 + cos($a)}] [expr {sin($a)}] 0
}
lappend points 6 0 0
eval polyline gon $points
mkplane gonface gon
best_of "revol of a 1000-gon" {revol rev gonface 0 0 0 0 1 0 360}
puts [vprops rev]

# 100 pieces: straight pieces of length 2 joined by quarter arcs of radius 1, turning left and
# right in turn in the xy plane; a disc of radius 0.3 swept along them.
set ax 0; set ay 0; set hx 1; set hy 0
set edges {}
for {set i 0} {$i < 50} {incr i} {
  set bx [expr {$ax + 2 * $hx}]; set by [expr {$ay + 2 * $hy}]
  vertex va$i $ax $ay 0
  vertex vb$i $bx $by 0
  edge l$i va$i vb$i
  lappend edges l$i
  set t [expr {$i % 2 == 0 ? 1 : -1}]
  set sx [expr {-$t * $hy}]; set sy [expr {$t * $hx}]
  set cx [expr {$bx + $sx}]; set cy [expr {$by + $sy}]
  circle c$i $cx $cy 0 0 0 $t [expr {-$sx}] [expr {-$sy}] 0 1
  mkedge a$i c$i 0 [expr {acos(-1) / 2}]
  lappend edges a$i
  set ax [expr {$cx + $hx}]; set ay [expr {$cy + $hy}]; set hx $sx; set hy $sy
}
eval wire spine $edges
circle disc 0 0 0 1 0 0 0.3
mkedge discedge disc
wire discwire discedge
mkplane discface discwire
best_of "pipe along 100 pieces" {pipe tube spine discface}
puts [vprops tube]
