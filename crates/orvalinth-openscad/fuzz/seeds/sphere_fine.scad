sphere(1, $fn = 400); cylinder(h = 1, r = 1e-9); circle(d = 4, $fa = 0, $fs = 0);
