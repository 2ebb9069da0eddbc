#pragma once
// Exact edge points for GPU trims: an edge stored as a few 3-D points next to its exact curve is
// resampled on that curve, on the arc between its end points that the edge really covers.
// Every failure is an absent answer; the caller then keeps the stored points.

#include <optional>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep_gpu {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;

// Points on the trim's exact curve from the first given point to the last; for an edge whose
// stored points lie on its curve, pair by pair.
std::optional<std::vector<Vec3>> exact_edge_points(const orvalinth_brep::trimmed_brep::TrimmedBrep& body,
                                                   const orvalinth_brep::trimmed_brep::LoopTrim& trim, std::span<const Vec3> points,
                                                   double tolerance);

// The curve parameter of a point (its foot, angle or nearest parameter, by kind).
std::optional<double> parameter_near(const Curve& curve, const Vec3& point);

// The parameter period of a closed curve: 2 pi for circles and ellipses, the parameter span of a
// closed well-formed NURBS curve.
std::optional<double> period_of(const Curve& curve);

// Whether the edge from parameter t0 to t1 through the inner point m runs with the parameter.
std::optional<bool> runs_with_parameter(const Curve& curve, const Vec3& m, double t0, double t1);

}  // namespace orvalinth_brep_gpu
