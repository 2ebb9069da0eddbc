#pragma once
// The point of a triangle nearest a given point, with the part of the triangle it lies on: the one
// walk over the corner, edge and interior regions that meshes, simplification error, colour
// matching and the kernel's nearness tests all share.

#include <cstdint>

#include "orvalinth/math.hpp"

namespace orvalinth::math {

struct TriangleFoot {
  enum class Region : std::uint8_t { corner, edge, interior };
  Vec3 point;
  Region region = Region::interior;
  // Corner k, or edge k from corner k to corner (k + 1) % 3; 0 for the interior.
  std::uint8_t index = 0;
};

// The foot of p on triangle abc (Ericson's region tests: corners, then edges, then the interior).
// Never fails: every comparison with NaN is false, so NaN input ends in the interior, and a
// triangle whose corners coincide answers corner 0.
inline TriangleFoot closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  using Region = TriangleFoot::Region;
  const Vec3 ab = b - a, ac = c - a;
  const double d1 = ab.dot(p - a), d2 = ac.dot(p - a);
  if (d1 <= 0 && d2 <= 0) return {a, Region::corner, 0};
  const double d3 = ab.dot(p - b), d4 = ac.dot(p - b);
  if (d3 >= 0 && d4 <= d3) return {b, Region::corner, 1};
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return {a + ab * (d1 / (d1 - d3)), Region::edge, 0};
  const double d5 = ab.dot(p - c), d6 = ac.dot(p - c);
  if (d6 >= 0 && d5 <= d6) return {c, Region::corner, 2};
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return {a + ac * (d2 / (d2 - d6)), Region::edge, 2};
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return {b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))), Region::edge, 1};
  const double s = va + vb + vc;
  return {a + ab * (vb / s) + ac * (vc / s), Region::interior, 0};
}

}  // namespace orvalinth::math
