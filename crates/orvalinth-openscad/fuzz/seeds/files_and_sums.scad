// Files of the program's folder and the builtins that need the whole child.
import("t.off");
translate([3, 0, 0]) import(file = "t.stl");
surface("h.dat", center = true);
import("../outside.stl");
surface("image.png");
surface("g.png", invert = true);
resize([4, 0, 0], auto = true) sphere(1, $fn = 8);
resize([3, 3]) circle(1, $fn = 6);
minkowski() { cube(2); sphere(0.5, $fn = 6); }
minkowski() { difference() { cube(3); cube(1); } cylinder(r = 0.2, h = 0.2, $fn = 5); }
linear_extrude(1) projection(cut = true) difference() { cube(3, center = true); cube(1, center = true); }
projection() rotate([30, 20, 0]) cube(2);
linear_extrude(1) projection(cut = true) cube(1);
