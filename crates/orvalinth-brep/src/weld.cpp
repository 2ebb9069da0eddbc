#include "orvalinth_brep/weld.hpp"

#include <cmath>
#include <limits>

#include "orvalinth/numeric.hpp"

namespace orvalinth_brep::weld {

namespace {

std::int64_t dec(std::int64_t k) { return k == std::numeric_limits<std::int64_t>::min() ? k : k - 1; }
std::int64_t inc(std::int64_t k) { return k == std::numeric_limits<std::int64_t>::max() ? k : k + 1; }

}  // namespace

std::uint64_t VertexRegistry::insert(const Vec3& p) {
  double w = 2.0 * tolerance;
  Cell own{};
  std::array<std::array<std::int64_t, 3>, 3> candidates{};
  std::array<int, 3> counts{};
  for (int axis = 0; axis < 3; ++axis) {
    double c = p[axis];
    std::int64_t k = orvalinth::saturating_cast<std::int64_t>(std::floor(c / w));
    double r = c - static_cast<double>(k) * w;
    own[axis] = k;
    int n = 0;
    candidates[axis][n++] = k;
    if (tolerance > r) candidates[axis][n++] = dec(k);
    if (tolerance > w - r) candidates[axis][n++] = inc(k);
    counts[axis] = n;
  }
  if (!cells.empty()) {
    for (int a = 0; a < counts[0]; ++a)
      for (int b = 0; b < counts[1]; ++b)
        for (int c = 0; c < counts[2]; ++c) {
          auto found = cells.find(Cell{candidates[0][a], candidates[1][b], candidates[2][c]});
          if (found == cells.end()) continue;
          for (std::uint64_t id : found->second)
            if (points[id].distance(p) < tolerance) return id;
        }
  }
  std::uint64_t id = points.size();
  points.push_back(p);
  cells[own].push_back(id);
  return id;
}

}  // namespace orvalinth_brep::weld
