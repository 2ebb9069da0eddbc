include <self.scad>
use <lib.scad>
include <bad.scad>
include <shapes.scad>
part(2); echo(twice(3));
