#pragma once
// Shared helpers of the exact-geometry tests: deterministic random frames and sizes, and point
// comparisons.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace geometry_support {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;

using std::numbers::pi;

// Uniform numbers straight from the engine (no <random> distributions, whose output differs
// between standard libraries).
class Rng {
 public:
  explicit Rng(std::uint32_t seed) : engine_(seed) {}
  // In [0, 1).
  double unit() {
    std::uint64_t hi = engine_() >> 5, lo = engine_() >> 6;  // 53 random bits
    return static_cast<double>((hi << 26) | lo) * 0x1p-53;
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Log-uniform in [lo, hi], lo > 0.
  double log_uniform(double lo, double hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }
  Vec3 in_box(double half) { return {uniform(-half, half), uniform(-half, half), uniform(-half, half)}; }

  // A random right-handed orthonormal frame at `origin`.
  Frame frame(const Vec3& origin) {
    Vec3 z;
    do z = in_box(1.0);
    while (z.length() < 0.1);
    z = z / z.length();
    Vec3 helper = std::fabs(z.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 x = helper.cross(z);
    x = x / x.length();
    double turn = uniform(-pi, pi);
    Vec3 y0 = z.cross(x);
    Vec3 xr = x * std::cos(turn) + y0 * std::sin(turn);
    Vec3 yr = z.cross(xr);
    return Frame{origin, xr, yr, z};
  }

 private:
  std::mt19937 engine_;
};

// Local coordinates of p in an orthonormal frame.
inline Vec3 local(const Frame& f, const Vec3& p) {
  Vec3 d = p - f.origin;
  return {d.dot(f.x), d.dot(f.y), d.dot(f.z)};
}

inline ::testing::AssertionResult near(const Vec3& a, const Vec3& b, double tol) {
  double d = (a - b).length();
  if (d <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << orvalinth::math::debug(a) << " and " << orvalinth::math::debug(b)
                                       << " are " << d << " apart (tolerance " << tol << ")";
}

// A rational NURBS cylinder of radius 1 and height 2 about z, closed in u.
inline orvalinth::nurbs::surface::NurbsSurface nurbs_cylinder() {
  using orvalinth::nurbs::surface::NurbsSurface;
  orvalinth::nurbs::curve::NurbsCurve circle = orvalinth::nurbs::geometry::arc_nurbs({}, 1, 1, 0, 2 * pi);
  std::vector<Vec3> pts;
  std::vector<double> w;
  for (std::size_t i = 0; i < circle.points.size(); ++i)
    for (double z : {0.0, 2.0}) {
      pts.push_back(circle.points[i] + Vec3{0, 0, z});
      w.push_back(circle.weights[i]);
    }
  return NurbsSurface::make(2, 1, circle.points.size(), 2, pts, w, circle.knots, {0, 0, 1, 1});
}

// A closed cubic B-spline loop (periodic control polygon, uniform knots, clamped by repeating
// its first points) through roughly a circle of radius 1 in z = 0; domain [3, 11].
inline orvalinth::nurbs::curve::NurbsCurve closed_loop() {
  std::vector<Vec3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({std::cos(i * pi / 4), std::sin(i * pi / 4), 0});
  for (int i = 0; i < 3; ++i) pts.push_back(pts[static_cast<std::size_t>(i)]);
  std::vector<double> knots;
  for (int i = 0; i < 15; ++i) knots.push_back(i);
  return orvalinth::nurbs::curve::NurbsCurve::make(3, pts, std::nullopt, knots);
}

}  // namespace geometry_support
