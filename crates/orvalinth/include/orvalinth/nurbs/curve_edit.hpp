#pragma once
// Editing operations on NURBS curves that the modelling kernel and the exact writers need:
// splitting, even sampling, reversing, clamping, the rational test, knot runs for writers, the
// sense of an exact edge curve against a run of points, and the exact NURBS form of a surface of
// revolution. All are pure functions of their arguments.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth::nurbs {

using curve::NurbsCurve;

// degree >= 1, at least degree + 1 points, one weight per point and exactly
// degree + points + 1 knots.
bool is_consistent(const NurbsCurve& curve) noexcept;

// The curve cut at t into the part before and the part after, each clamped at the cut. None for
// an inconsistent curve, a t not strictly inside the domain (by 1e-12 of its length), or halves
// that do not form consistent curves.
std::optional<std::pair<NurbsCurve, NurbsCurve>> split(const NurbsCurve& curve, double t);

// max(n, 1) + 1 points at evenly spaced parameters over the domain, both ends included. Expects a
// curve whose degree and point count are both below its knot count.
std::vector<math::Vec3> sample(const NurbsCurve& curve, std::size_t n);

// The same curve run the other way over the same domain: points and weights reversed, knots
// mirrored in the domain. Expects a curve whose degree and point count are below its knot count.
NurbsCurve reversed(const NurbsCurve& curve);

// The curve with clamped ends when it can be clamped, otherwise an unchanged copy.
NurbsCurve clamped(const NurbsCurve& curve);

// True when the curve has no weights or all of them equal the first within 1e-12 of
// max(|first|, 1): a plain polynomial B-spline.
bool has_uniform_weights(const NurbsCurve& curve) noexcept;

// The distinct knot values in order with how often each repeats (a NaN knot always starts a new
// value).
std::pair<std::vector<double>, std::vector<std::size_t>> knot_runs(std::span<const double> knots);

}  // namespace orvalinth::nurbs

namespace orvalinth::nurbs::geometry {

// Whether `curve` runs the way the points do, from the first point towards the second (for a
// line, towards the last). Fewer than two points, sampled and unsupported curves, and
// inconsistent NURBS curves answer true. A trimmed curve answers for its basis.
bool runs_with(const Curve& curve, std::span<const math::Vec3> points);

// A surface of revolution as an exact rational NURBS surface: degree 2 around the axis, one arc
// per started quarter turn. The profile parameter is v (the surface's profile range), the angle
// u (its spin range), unless the surface is transposed. None for other kinds, a degenerate axis,
// a profile without a consistent NURBS form, a zero or non-finite sweep, or a sweep of more than
// a million quarter turns.
std::optional<Surface> revolution_as_nurbs(const Surface& surface);

}  // namespace orvalinth::nurbs::geometry
