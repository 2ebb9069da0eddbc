$fn = 12; difference() { union() { cube(3, center = true); sphere(2); } cylinder(h = 5, r = 1, center = true); }
hull() { translate([5, 0, 0]) sphere(1); cube(1); } linear_extrude(height = 2, twist = 90) offset(r = 0.5) square(2);
rotate_extrude(angle = 270) translate([3, 0]) circle(1); color("red", 0.5) text("Hi", 4);