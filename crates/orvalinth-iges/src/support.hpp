#pragma once
// Helpers shared by the IGES geometry sources.

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_iges/geometry.hpp"

namespace orvalinth_iges::geometry::detail {

inline constexpr double two_pi = 6.283185307179586;

// Knots that are finite and never decrease, weights finite and positive, points finite: what a
// NURBS needs to be evaluated without dividing by zero or running its knot search off the end.
bool usable_knots(std::span<const double> knots) noexcept;
bool usable_weights(std::span<const double> weights) noexcept;
bool finite_points(std::span<const Vec3> points) noexcept;

// Midpoint insertion in at most 8 passes (a chord longer than `tol` whose curve midpoint lies more
// than `tol` off the chord's midpoint gets it), then Douglas-Peucker thinning at `tol`.
std::vector<std::pair<double, Vec3>> refine(std::vector<std::pair<double, Vec3>> samples,
                                            const std::function<Vec3(double)>& eval, double tol);

// n + 1 parameters from t0 to t1, the last exactly t1, with their points.
std::vector<std::pair<double, Vec3>> uniform(double t0, double t1, std::uint64_t n,
                                             const std::function<Vec3(double)>& eval);

// The diagonal of the box of points at t0 + i (t1 - t0) / 8, NaN coordinates ignored, at least
// 1e-9: the size a curve's tolerance is relative to.
double curve_size(double t0, double t1, const std::function<Vec3(double)>& eval);

// A pointer parameter: an integer other than zero.
std::optional<std::int64_t> pointer_at(std::span<const value::Value> values, std::size_t i) noexcept;

}  // namespace orvalinth_iges::geometry::detail
