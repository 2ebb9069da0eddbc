#pragma once
// Geometric identity of two exact surfaces, for the stages that must not intersect a surface with
// itself (booleans, sectioning). Pure; any thread may call it.

#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_dravelmont::boolean {

// Whether a and b are one geometric surface: only two cylinders, two cones, two spheres or two
// tori can be, each distance test passing when it is at most `tolerance` (NaN fails). Axes may
// point either way for cylinders and tori; cones must open the same way. Planes, free-form and
// swept kinds and mixed pairs give false.
bool same_surface(const orvalinth::nurbs::geometry::Surface& a, const orvalinth::nurbs::geometry::Surface& b,
                  double tolerance);

}  // namespace orvalinth_dravelmont::boolean
