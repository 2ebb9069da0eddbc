#pragma once
// Rigid (possibly mirroring) transformation of exact curves and surfaces. Points map by the
// transform, directions by its linear part; radii, ranges, weights and knots are kept. The only
// failure is an unsupported curve, reported by its own text.

#include <string>
#include <utility>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_brep::transform {

using orvalinth::math::Transform;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;

// The curve moved by `t`; fails with an unsupported curve's text.
orvalinth::Result<Curve, std::string> transform_curve(Curve curve, const Transform& t);

// The same as transform_curve: the entry other components call.
orvalinth::Result<Curve, std::string> transformed_curve(Curve curve, const Transform& t);

// The surface moved by `t`, and whether its parametric orientation reversed (only NURBS,
// revolution, extrusion and sum surfaces flip, and only when `mirrored`). A mirrored revolution
// negates its angle range so that every point lands on the image of its old point.
orvalinth::Result<std::pair<Surface, bool>, std::string> transform_surface(Surface surface, const Transform& t,
                                                                           bool mirrored);

}  // namespace orvalinth_brep::transform
