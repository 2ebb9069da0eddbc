/*
 * Computes where a plane cuts a triangle's outline, from the signed offsets of its three corners,
 * and the triangle's unit normal. The cut starts from one corner chosen by the offsets' signs, and
 * the two edges meeting there are crossed in proportion to the offsets. Each crossing keeps its
 * edge and fraction, and the two are ordered along the given direction.
 */
#include "orvalinth_dravelmont/tri_tri.hpp"

#include <cmath>

namespace orvalinth_dravelmont::tri_tri {

std::optional<Vec3> unit_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 n = (b - a).cross(c - a);
  const double len = n.length();
  if (!std::isfinite(len)) return std::nullopt;
  const double m = std::fmax((b - a).length_squared(), std::fmax((c - a).length_squared(), (c - b).length_squared()));
  // The cross product is compared with the longest squared edge, so the test for a degenerate
  // triangle does not depend on its size.
  if (len <= 1e-12 * m) return std::nullopt;
  return n / len;
}

namespace {

// The crossing on the edge from corner `from` to corner `to` at fraction f, snapped onto a corner
// when it lies within `tolerance` of it along the edge.
std::pair<Vec3, double> on_edge(const Vec3& from, const Vec3& to, double f, double tolerance) {
  // Converts the tolerance to a fraction of the edge, with 1e-12 as the floor.
  double width = tolerance / (to - from).length();
  if (!(width >= 1e-12)) width = 1e-12;
  if (std::fabs(f) <= width) return {from, 0.0};
  if (std::fabs(1 - f) <= width) return {to, 1.0};
  return {from + (to - from) * f, f};
}

}  // namespace

std::optional<std::pair<IntervalEnd, IntervalEnd>> interval(const Vec3& c0, const Vec3& c1, const Vec3& c2,
                                                            const double (&d)[3], const Vec3& direction,
                                                            std::uint32_t triangle, double tolerance) {
  for (double x : d)
    if (!std::isfinite(x)) return std::nullopt;
  int g;
  // Picks the corner g whose two edges are cut. Offsets 1, -2, -3 give g = 0, with crossings at
  // 1/3 of edge 0 and 0.75 of edge 2. Offsets 0, 1, 2 also give g = 0, and both crossings fall on
  // that corner.
  if (d[0] * d[1] > 0) {
    if (d[0] * d[2] > 0) return std::nullopt;
    g = 2;
  } else if (d[0] * d[2] > 0) {
    g = 1;
  } else if (d[0] != 0 || d[1] * d[2] > 0) {
    g = 0;
  } else if (d[1] != 0) {
    g = 1;
  } else if (d[2] != 0) {
    g = 2;
  } else {
    return std::nullopt;  // the triangle lies in the plane
  }
  const Vec3 corners[3] = {c0, c1, c2};
  const int n = (g + 1) % 3, p = (g + 2) % 3;
  const auto [pa, ta] = on_edge(corners[g], corners[n], d[g] / (d[g] - d[n]), tolerance);
  const auto [pb, tb] = on_edge(corners[p], corners[g], d[p] / (d[p] - d[g]), tolerance);
  IntervalEnd first{direction.dot(pa), pa, EdgeKey{triangle, static_cast<std::uint8_t>(g)}, ta};
  IntervalEnd second{direction.dot(pb), pb, EdgeKey{triangle, static_cast<std::uint8_t>(p)}, tb};
  if (second.along < first.along || std::isnan(first.along) || std::isnan(second.along)) std::swap(first, second);
  return std::pair{first, second};
}

}  // namespace orvalinth_dravelmont::tri_tri
