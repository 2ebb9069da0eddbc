#pragma once
// Geometric identity of two exact surfaces, for the stages that must not intersect a surface with
// itself (booleans, sectioning), and of two exact edge curves. Pure; any thread may call them.

#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_dravelmont::boolean {

// Whether a and b are one geometric surface: only two cylinders, two cones, two spheres or two
// tori can be, each distance test passing when it is at most `tolerance` (NaN fails). Axes may
// point either way for cylinders and tori; cones must open the same way. Planes, free-form and
// swept kinds and mixed pairs give false.
bool same_surface(const orvalinth::nurbs::geometry::Surface& a, const orvalinth::nurbs::geometry::Surface& b,
                  double tolerance);

// Whether a and b are one edge curve: two circles with centres and radii within 1e-9 and normals
// parallel (either sense), or two line segments on one line (b's ends within 1e-9 of a's line)
// that overlap or touch. Any other pair, a first segment of zero length or NaN gives false.
bool same_curve(const orvalinth::nurbs::geometry::Curve& a, const orvalinth::nurbs::geometry::Curve& b);

}  // namespace orvalinth_dravelmont::boolean
