# The solids of section-cases in OpenCASCADE DRAW: occt-draw -b -f bench/section_cases.tcl
# Prints each section's length (lprops) and the best of five bsection times.
pload MODELING
# DRAW's shape variables are global Tcl variables: the timing runs at global level through uplevel.
proc timed {name a b} {
  set best 1e9
  for {set k 0} {$k < 5} {incr k} {
    set t0 [clock microseconds]
    uplevel #0 [list bsection r $a $b]
    set t [expr {([clock microseconds] - $t0) / 1000.0}]
    if {$t < $best} { set best $t }
  }
  set props [uplevel #0 {lprops r}]
  regexp {Mass :\s+([0-9.e+-]+)} $props -> length
  puts "$name: best [format %.2f $best] ms, length $length"
}
box b1 0 0 0 100 100 50
pcylinder c20 20 70
ttranslate c20 50 50 -10
timed "1 box and cylinder" b1 c20
psphere s10 10
psphere s6 6
ttranslate s6 8 0 0
timed "2 two spheres" s10 s6
pcylinder c5 5 40
ttranslate c5 0 0 -20
copy c5 c5t
trotate c5t 0 0 0 0 1 0 90
timed "3 equal crossing cylinders" c5 c5t
pcylinder c3 3 40
ttranslate c3 0 0 -20
trotate c3 0 0 0 0 1 0 90
timed "4 cylinders r 5 and 3" c5 c3
ptorus t 20 5
box bx 22 -50 -50 100 100 100
timed "5 torus and box x >= 22" t bx
timed "6 sphere and cylinder" s10 c5
pcone k 10 0 20
ttranslate k 0 0 -10
box slab -50 -50 0 100 100 5
timed "7 cone and slab" k slab
box slab2 -50 -50 5 100 100 10
timed "8 sphere and slab" s10 slab2
