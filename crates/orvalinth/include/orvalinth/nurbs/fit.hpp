#pragma once
// Non-rational cubic curves through ordered points: global interpolation at given parameters,
// and fitting of raw polylines split at sharp corners.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth::nurbs::fit {

// The cubic with one control point per point that passes through points[i] at params[i]
// (averaged knots, banded solve in linear time). Fails with a message when there are fewer than
// 4 points or a parameter is missing, when the parameters do not strictly increase, or when the
// system is singular.
Result<curve::NurbsCurve, std::string> interpolate_cubic(std::span<const math::Vec3> points,
                                                          std::span<const double> params);

// A cubic through a raw polyline: near-duplicates (within 1e-7 of the polyline length) dropped,
// split into runs where it turns by more than `corner_angle` radians, each run interpolated by
// chord length over [r, r + 1], the runs joined with position continuity only. Also returns the
// curve parameter of every input point, in input order. Nothing for fewer than two distinct
// points or when a run cannot be interpolated.
std::optional<std::pair<curve::NurbsCurve, std::vector<double>>> fit_points_with_params(
    std::span<const math::Vec3> points, double corner_angle);

// fit_points_with_params without the parameters.
std::optional<curve::NurbsCurve> fit_points(std::span<const math::Vec3> points, double corner_angle);

// Joins cubic curves from interpolate_cubic (each with domain [0, 1]) into one over [0, m]:
// curve e maps onto [e, e + 1], the joints get knot multiplicity 3 and share the previous curve's
// last control point. Faults on an empty list ("join_c0 needs a run") or a curve with fewer than
// 8 knots.
curve::NurbsCurve join_c0(std::span<const curve::NurbsCurve> curves);

}  // namespace orvalinth::nurbs::fit
