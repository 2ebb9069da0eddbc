// Placement check, element quality and edge census of FEM meshes.
#include "orvalinth_brep/fem_quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "orvalinth/hash.hpp"

namespace orvalinth_brep::fem {

orvalinth::Result<double, std::string> placement_determinant(const Transform& t) {
  const auto finite = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  const Vec3 &x = t.x, &y = t.y, &z = t.z;
  if (finite(x) && finite(y) && finite(z) && finite(t.origin)) {
    const double det = x.z * (y.x * z.y - y.y * z.x) + (x.y * (y.z * z.x - y.x * z.z) + x.x * (y.y * z.z - y.z * z.y));
    if (std::isfinite(det) && det != 0) return det;
  }
  return orvalinth::unexpected("placement must be finite and invertible, got " + orvalinth::math::debug(t));
}

Quality quality(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  constexpr double degrees = 57.29577951308232;
  Quality q{std::numeric_limits<double>::infinity(), 0, 0};
  const auto angle = [](const Vec3& u, const Vec3& v) {
    const double uu = u.dot(u), vv = v.dot(v);
    if (uu == 0 || vv == 0) return 0.0;
    return std::acos(std::clamp(u.dot(v) / (std::sqrt(uu) * std::sqrt(vv)), -1.0, 1.0)) * degrees;
  };
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const Vec3 &a = positions[triangles[i][0]], &b = positions[triangles[i][1]], &c = positions[triangles[i][2]];
    const double m = std::fmin(std::fmin(angle(b - a, c - a), angle(a - b, c - b)), angle(a - c, b - c));
    if (q.min_angle > m) q.worst_triangle = static_cast<std::uint32_t>(i);
    q.min_angle = std::fmin(q.min_angle, m);
    q.longest_edge = std::fmax(std::fmax(q.longest_edge, (a - b).length()), std::fmax((b - c).length(), (c - a).length()));
  }
  return q;
}

Census census(std::span<const Triangle> triangles, const EdgeFinder& edge_finder) {
  const auto key = [](std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; };
  std::unordered_map<std::uint64_t, std::uint32_t, orvalinth::IdHash> counts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_met;
  for (const Triangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k], b = t[(k + 1) % 3];
      if (counts[key(a, b)]++ == 0) first_met.emplace_back(a, b);
    }
  Census out;
  for (const auto& [a, b] : first_met) {
    if (!counts.contains(key(b, a))) out.open.push_back({a, b, edge_finder(a, b)});
    if (counts.at(key(a, b)) > 1) out.folded.push_back({a, b, edge_finder(a, b)});
  }
  return out;
}

}  // namespace orvalinth_brep::fem
