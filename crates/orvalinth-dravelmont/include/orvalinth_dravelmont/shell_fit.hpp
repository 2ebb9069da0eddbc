#pragma once
// Interpolation of point rows by B-splines, shared by shell, thicken, the free-form offsets and
// the sweeps (loft through sections, tapered curve offsets). Rows sharing one parameter list
// share one knot vector (knots by averaging, clamped to [0, 1]) and one collocation matrix, which
// is solved once for all rows. The matrix is banded (each row holds at most degree + 1 non-zero
// basis values), so the solve works within the band: memory O(n degree), not O(n^2).

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"

namespace orvalinth_dravelmont::shell {

using orvalinth::math::Vec3;

// Control rows (one per input row, each as long as the row) and the shared knots.
using FitRows = std::pair<std::vector<std::vector<Vec3>>, std::vector<double>>;

// Every row interpolated by one B-spline of the degree through all its points at the shared
// parameters. Nothing for degree 0, fewer than degree + 1 parameters, no rows, a row whose length
// differs from the parameter count, or a pivot below 1e-14 (partial pivoting).
std::optional<FitRows> fit_many(std::span<const std::vector<Vec3>> rows, std::span<const double> params,
                                unsigned degree);

// The cubic through the points at the parameters (domain [0, 1]); nothing under four points or
// where fit_many gives nothing.
std::optional<orvalinth::nurbs::curve::NurbsCurve> fit_cubic(std::span<const Vec3> points,
                                                             std::span<const double> params);

}  // namespace orvalinth_dravelmont::shell
