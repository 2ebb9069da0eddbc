// Placement check, element quality and edge census of FEM meshes.
#include "orvalinth_brep/fem_quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>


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
  // Every directed side as (pair key, position in triangle order), sorted by key: equal sides sit
  // together, the first met first. Sorting flat pairs beats a node-based hash map by far on
  // meshes of millions of sides, and the output follows the first-met order either way.
  const auto key = [](std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sides;
  sides.reserve(3 * triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int k = 0; k < 3; ++k) sides.emplace_back(key(triangles[t][k], triangles[t][(k + 1) % 3]), 3 * t + k);
  std::sort(sides.begin(), sides.end());
  // Distinct pairs: their keys ascending (for the reverse lookups) and (first met, key, count).
  struct Distinct {
    std::uint64_t first;
    std::uint64_t key;
    std::uint64_t count;
  };
  std::vector<std::uint64_t> keys;
  std::vector<Distinct> distinct;
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i;
    while (j < sides.size() && sides[j].first == sides[i].first) ++j;
    keys.push_back(sides[i].first);
    distinct.push_back({sides[i].second, sides[i].first, j - i});
    i = j;
  }
  sides.clear();
  sides.shrink_to_fit();
  std::sort(distinct.begin(), distinct.end(), [](const Distinct& x, const Distinct& y) { return x.first < y.first; });
  Census out;
  for (const Distinct& d : distinct) {
    const auto a = static_cast<std::uint32_t>(d.key >> 32), b = static_cast<std::uint32_t>(d.key);
    if (!std::binary_search(keys.begin(), keys.end(), key(b, a))) out.open.push_back({a, b, edge_finder(a, b)});
    if (d.count > 1) out.folded.push_back({a, b, edge_finder(a, b)});
  }
  return out;
}

}  // namespace orvalinth_brep::fem

namespace orvalinth_brep::fem {

std::vector<std::uint32_t> flat_census(const std::vector<FemCensusRow>& rows) {
  std::vector<std::uint32_t> out;
  out.reserve(3 * rows.size());
  for (const FemCensusRow& r : rows) {
    out.push_back(r.from_node);
    out.push_back(r.to_node);
    out.push_back(r.fem_edge.value_or(0xFFFFFFFFu));
  }
  return out;
}

}  // namespace orvalinth_brep::fem
