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

// n + 1 parameters from t0 to t1 (the last exactly t1) refined by midpoint insertion in at most
// 8 passes (a chord longer than `tol` whose curve midpoint lies more than `tol` off the chord's
// midpoint gets it), then thinned by Douglas-Peucker at `tol`: (parameter, point) samples.
std::vector<std::pair<double, Vec3>> sample_refined(double t0, double t1, std::uint64_t n,
                                                    const std::function<Vec3(double)>& eval, double tol);

// `length` numbers from values[cursor] on, the cursor moved past them; false when one is not a
// number. The caller has checked that the values reach that far.
bool read_numbers(std::span<const value::Value> values, std::size_t& cursor, std::uint64_t length,
                  std::vector<double>& out);

// The diagonal of the box of points at t0 + i (t1 - t0) / 8, NaN coordinates ignored, at least
// 1e-9: the size a curve's tolerance is relative to.
double curve_size(double t0, double t1, const std::function<Vec3(double)>& eval);

// A pointer parameter: an integer other than zero.
std::optional<std::int64_t> pointer_at(std::span<const value::Value> values, std::size_t i) noexcept;

}  // namespace orvalinth_iges::geometry::detail
