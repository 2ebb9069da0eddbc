#pragma once
// Recipes of SAT spline blobs carried out as exact geometry: curves given by a vector law over a
// range, surfaces swept by a straight profile along a law path, the reversal of a sum surface's
// curve, and the ruled surface between two rails.

#include <optional>
#include <string>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_acis/law.hpp"
#include "orvalinth_acis/scan.hpp"

namespace orvalinth_acis {

namespace fit {
// The ruled surface between two rails on one knot vector and degree: degree 1 in u (rail a at
// u = 0, rail b at u = 1), the rails' degree in v; fails when the rails differ in knots or degree.
orvalinth::Result<orvalinth::nurbs::surface::NurbsSurface, std::string> ruled(
    const orvalinth::nurbs::curve::NurbsCurve& a, const orvalinth::nurbs::curve::NurbsCurve& b);
}  // namespace fit

namespace sweep {

using orvalinth::math::Vec3;

// The moving frame of a sweep: r the rail direction made perpendicular to the unit path tangent
// t, and w = t x r.
struct SweepFrame {
  Vec3 r, t, w;
};

// The placement at the start of the path: its origin and frame.
struct SweepStart {
  Vec3 origin;
  SweepFrame frame;
};

struct Sweep {
  law::Law path;  // the path's vector law; its parameter is the sweep's v
  law::Law rail;  // evaluated with the path as its edges, so DCUR(EDGEn, k) is the path's k-th derivative

  law::Eval<SweepFrame> frame(double v, law::Budget* budget = nullptr) const;
  // A point given at the start placement carried to v: its coordinates in the moving frame kept.
  law::Eval<Vec3> carry(const Vec3& point, const SweepStart& start, double v, law::Budget* budget = nullptr) const;
};

// The samples of a fitted curve or rail are capped here.
inline constexpr std::size_t max_samples = 20000;

// A cubic through samples of the vector law over [t0, t1], refined until it follows the law
// within 1e-6 of its chord; nothing when the range is empty or not finite, or the law fails.
std::optional<orvalinth::nurbs::curve::NurbsCurve> law_curve(const law::Law& law, double t0, double t1,
                                                             law::Budget* budget = nullptr);

// The sweep of the straight profile root + u dir, u in [u0, u1], along the path over [v0, v1].
orvalinth::Result<orvalinth::nurbs::surface::NurbsSurface, std::string> build_sweep(
    const Sweep& sweep, const Vec3& root, const Vec3& dir, double u0, double u1, double v0, double v1,
    law::Budget* budget = nullptr);

// The same curve run the other way over the same parameter range.
orvalinth::nurbs::curve::NurbsCurve reversed_curve(const orvalinth::nurbs::curve::NurbsCurve& curve);

// Passes over two interval bounds: "I" alone, or "F" and its value. Fails only for an "F"
// with no token after it.
scan::Read<orvalinth::Unit> skip_interval(scan::Fields& fields);

}  // namespace sweep
}  // namespace orvalinth_acis
