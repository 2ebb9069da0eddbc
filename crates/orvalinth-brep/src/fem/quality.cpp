// Placement check, element quality and edge census of FEM meshes.
#include "orvalinth_brep/fem_quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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

namespace {

// The rows of the sides found open or folded, each noted at the position it was first met as
// (position << 2 | open bit | folded bit << 1): sorted, they come out in the order met.
Census census_rows(std::span<const Triangle> triangles, std::vector<std::uint64_t>& marks,
                   const EdgeFinder& edge_finder) {
  std::sort(marks.begin(), marks.end());
  Census out;
  for (const std::uint64_t m : marks) {
    const std::uint64_t p = m >> 2;
    const std::size_t t = p / 3, k = p % 3;
    const std::uint32_t a = triangles[t][k], b = triangles[t][(k + 1) % 3];
    if ((m & 1) != 0) out.open.push_back({a, b, edge_finder(a, b)});
    if ((m & 2) != 0) out.folded.push_back({a, b, edge_finder(a, b)});
  }
  return out;
}

// For corner numbers up to a few times the number of sides: the sides placed by their first
// corner (a counting sort), each corner's few sides then sorted on (second corner, position).
Census census_by_corner(std::span<const Triangle> triangles, std::size_t corners, const EdgeFinder& edge_finder) {
  const std::size_t n_sides = 3 * triangles.size();
  std::vector<std::uint32_t> start(corners + 1, 0);
  for (const Triangle& t : triangles)
    for (const std::uint32_t a : t) ++start[std::size_t{a} + 1];
  for (std::size_t v = 0; v < corners; ++v) start[v + 1] += start[v];
  // (second corner << 32 | position), filled in triangle order.
  const auto sides = std::make_unique_for_overwrite<std::uint64_t[]>(n_sides);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < triangles.size(); ++t)
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = triangles[t][k], b = triangles[t][(k + 1) % 3];
        sides[fill[a]++] = std::uint64_t{b} << 32 | (3 * t + k);
      }
  }
  for (std::size_t v = 0; v < corners; ++v)
    if (start[v + 1] - start[v] > 1) sort_short(sides.get() + start[v], sides.get() + start[v + 1]);
  std::vector<std::uint64_t> marks;
  for (std::size_t a = 0; a < corners; ++a) {
    for (std::size_t i = start[a], end = start[a + 1]; i < end;) {
      const std::uint64_t b = sides[i] >> 32;
      std::size_t j = i + 1;
      while (j < end && sides[j] >> 32 == b) ++j;
      // The reverse side sits among b's sides, sorted by their second corner.
      const std::uint64_t* lo = sides.get() + start[b];
      const std::uint64_t* hi = sides.get() + start[b + 1];
      const std::uint64_t* at = std::lower_bound(lo, hi, std::uint64_t{a} << 32);
      const bool open = at == hi || *at >> 32 != a;
      if (open || j - i > 1)
        marks.push_back((sides[i] & 0xFFFFFFFFu) << 2 | (open ? 1 : 0) | (j - i > 1 ? 2 : 0));
      i = j;
    }
  }
  return census_rows(triangles, marks, edge_finder);
}

// For any corner numbers: every directed side with its position, sorted.
Census census_sorted(std::span<const Triangle> triangles, const EdgeFinder& edge_finder) {
  const auto key = [](std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sides;
  sides.reserve(3 * triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (std::size_t k = 0; k < 3; ++k) sides.emplace_back(key(triangles[t][k], triangles[t][(k + 1) % 3]), 3 * t + k);
  std::sort(sides.begin(), sides.end());
  std::vector<std::uint64_t> marks;
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j].first == sides[i].first) ++j;
    const std::uint64_t k = sides[i].first;
    const std::uint64_t reverse = key(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k >> 32));
    const auto at = std::lower_bound(sides.begin(), sides.end(), reverse,
                                     [](const auto& side, std::uint64_t r) { return side.first < r; });
    const bool open = at == sides.end() || at->first != reverse;
    if (open || j - i > 1) marks.push_back(sides[i].second << 2 | (open ? 1 : 0) | (j - i > 1 ? 2 : 0));
    i = j;
  }
  return census_rows(triangles, marks, edge_finder);
}

}  // namespace

Census census(std::span<const Triangle> triangles, const EdgeFinder& edge_finder) {
  // Equal sides sit together once sorted, the first met first; a side is open without its reverse
  // and folded when met more than once. Rows follow the order their sides were first met.
  const std::size_t n_sides = 3 * triangles.size();
  std::uint32_t highest = 0;
  for (const Triangle& t : triangles) highest = std::max({highest, t[0], t[1], t[2]});
  const std::size_t corners = triangles.empty() ? 0 : std::size_t{highest} + 1;
  if (n_sides < (std::uint64_t{1} << 32) && corners <= 4 * n_sides + 1024)
    return census_by_corner(triangles, corners, edge_finder);
  return census_sorted(triangles, edge_finder);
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
