#pragma once
// Random curves and surfaces for the NURBS tests: std::mt19937 only, mapped by hand.

#include <algorithm>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/surface.hpp"

namespace orvalinth::test {

struct Random {
  std::mt19937 engine;
  explicit Random(unsigned seed) : engine(seed) {}
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(engine()) / 4294967296.0); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine() % n); }
  math::Vec3 point(double extent) { return {uniform(-extent, extent), uniform(-extent, extent), uniform(-extent, extent)}; }
};

// A clamped knot vector for `count` control points of degree p over [lo, hi] whose interior knots
// are random, some of them repeated up to the degree (degree 0 repeats none: its knots are all
// single). Fewer points than p + 1 make no knot vector: a fault in the calling test.
inline std::vector<double> random_knots(Random& rng, std::size_t p, std::size_t count, double lo, double hi) {
  if (count < p + 1) throw std::invalid_argument("random_knots: fewer control points than the degree needs");
  std::vector<double> inner;
  while (inner.size() < count - p - 1) {
    double k = rng.uniform(lo + 0.05 * (hi - lo), hi - 0.05 * (hi - lo));
    const bool repeated = rng.below(3) == 0;
    std::size_t repeat = 1 + (repeated && p > 0 ? rng.below(p) : 0);
    for (std::size_t r = 0; r < repeat && inner.size() < count - p - 1; ++r) inner.push_back(k);
  }
  std::sort(inner.begin(), inner.end());
  std::vector<double> knots(p + 1, lo);
  knots.insert(knots.end(), inner.begin(), inner.end());
  knots.insert(knots.end(), p + 1, hi);
  return knots;
}

// A valid rational curve of degree p with random positive weights and repeated knots.
inline nurbs::curve::NurbsCurve random_curve(Random& rng, std::size_t p, std::size_t count, bool rational = true) {
  std::vector<math::Vec3> points;
  std::vector<double> weights;
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back(rng.point(10.0));
    weights.push_back(rational ? rng.uniform(0.3, 3.0) : 1.0);
  }
  double lo = rng.uniform(-5.0, 5.0);
  return nurbs::curve::NurbsCurve::make(p, points, weights, random_knots(rng, p, count, lo, lo + rng.uniform(0.5, 4.0)));
}

inline nurbs::surface::NurbsSurface random_surface(Random& rng, std::size_t pu, std::size_t pv, std::size_t nu,
                                                    std::size_t nv) {
  std::vector<math::Vec3> points;
  std::vector<double> weights;
  for (std::size_t i = 0; i < nu * nv; ++i) {
    points.push_back(rng.point(5.0));
    weights.push_back(rng.uniform(0.5, 2.0));
  }
  return nurbs::surface::NurbsSurface::make(pu, pv, nu, nv, points, weights, random_knots(rng, pu, nu, 0.0, 1.0),
                                            random_knots(rng, pv, nv, -1.0, 2.0));
}

}  // namespace orvalinth::test
