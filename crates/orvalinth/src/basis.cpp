/*
 * Builds two unit axes perpendicular to a direction, and sums a polygon's signed area.
 */
#include "orvalinth/basis.hpp"

#include <cmath>

namespace orvalinth::math {

std::pair<Vec3, Vec3> orthonormal_basis(const Vec3& v) noexcept {
  double len = v.length();
  Vec3 d = len > 1e-30 ? v / len : Vec3{0, 0, 1};
  double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  // Never d's largest axis, so the cross product cannot vanish: d = (0, 0, 1) gives e1 = (0, 1,
  // 0).
  Vec3 aux = ax >= ay && ax >= az ? Vec3{0, 1, 0} : ay >= az ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  Vec3 e1 = d.cross(aux);
  double l1 = e1.length();
  e1 = l1 > 1e-30 ? e1 / l1 : Vec3{0, 0, 1};
  return {e1, d.cross(e1)};
}

double signed_area(std::span<const Vec2> points) noexcept {
  double sum = 0;
  std::size_t n = points.size();
  // The modulo joins the last point to the first; no points give 0.
  for (std::size_t i = 0; i < n; ++i) sum += points[i].cross(points[(i + 1) % n]);
  return sum / 2;
}

}  // namespace orvalinth::math
