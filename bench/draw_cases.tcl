# What the DRAW scripts of the kernel's case tools share (sourced by push_cases.tcl and
# shell_cases.tcl): the peer's operation timed at global level, its figures, and our file beside
# them. Set `dir` (where our files are) and `figure_args` (the precision given to vprops and sprops)
# before sourcing.
proc figure {what shape} {
  global figure_args
  set props [uplevel #0 [concat [list $what $shape] $figure_args]]
  regexp {Mass :\s+([0-9.e+-]+)} $props -> value
  return $value
}
# The peer's operation, run five times at global level (DRAW's shapes are global variables).
proc timed {name script} {
  set best 1e9
  for {set k 0} {$k < 5} {incr k} {
    set t0 [clock microseconds]
    uplevel #0 $script
    set t [expr {([clock microseconds] - $t0) / 1000.0}]
    if {$t < $best} { set best $t }
  }
  puts "$name: OpenCASCADE best [format %.2f $best] ms, volume [figure vprops r], area [figure sprops r]"
}
proc ours {number} {
  global dir
  set file "$dir/$number.brep"
  if {![file exists $file]} { puts "  ours: no file $file"; return }
  uplevel #0 [list restore $file o]
  puts "  ours: [string trim [uplevel #0 {checkshape o -short}]], volume [figure vprops o], area [figure sprops o]"
}
