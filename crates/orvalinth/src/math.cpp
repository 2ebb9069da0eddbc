/*
 * Builds a coordinate frame from a z direction and an x hint, and prints the math types as nested
 * text, the larger ones from the debug text of their parts.
 */
#include "orvalinth/math.hpp"

#include "orvalinth/format.hpp"

namespace orvalinth::math {

Transform Transform::from_z_and_x(const Vec3& z, const Vec3& x, const Vec3& origin) noexcept {
  const Vec3 n = z.normalized_or({0, 0, 1});
  // Removes the part of x along n, leaving the part perpendicular to it.
  const Vec3 xp = x - n * x.dot(n);
  Vec3 e;
  const double len = xp.length();
  if (len > 1e-30) {
    e = xp / len;
  } else {
    // With x parallel to n, an axis not parallel to n stands in: n = (0, 0, 1) picks (1, 0, 0), so
    // e becomes (0, 1, 0).
    Vec3 a;
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az) {
      a = {0, 1, 0};
    } else if (ay < az) {
      a = {1, 0, 0};
    } else {
      a = {0, 0, 1};
    }
    e = n.cross(a).normalized_or({0, 0, 1});
  }
  return {e, n.cross(e), n, origin};
}

std::string debug(const Vec3& v) {
  return "Vec3 { x: " + orvalinth::debug(v.x) + ", y: " + orvalinth::debug(v.y) + ", z: " + orvalinth::debug(v.z) +
         " }";
}

std::string debug(const Vec2& v) {
  return "Vec2 { x: " + orvalinth::debug(v.x) + ", y: " + orvalinth::debug(v.y) + " }";
}

std::string debug(const Transform& t) {
  return "Transform { x: " + debug(t.x) + ", y: " + debug(t.y) + ", z: " + debug(t.z) + ", origin: " +
         debug(t.origin) + " }";
}

std::string debug(const Aabb& b) { return "Aabb { min: " + debug(b.min) + ", max: " + debug(b.max) + " }"; }

}  // namespace orvalinth::math
