#pragma once
// A uniform grid of points for nearness searches: ids filed under the cell of their point, and a
// walk over the cells a box around a point touches. The callers test the candidates exactly; the
// grid only narrows the search. Cell indices saturate, so far or non-finite coordinates share the
// outermost cells (slower, never wrong). The hash is seeded; callers never iterate the map.

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/weld.hpp"

namespace orvalinth_dravelmont::grid {

using orvalinth::math::Vec3;

class PointGrid {
 public:
  // Cells `cell` wide; a cell that is not positive and finite is taken as 1.
  explicit PointGrid(double cell) : cell_(cell > 0 && std::isfinite(cell) ? cell : 1.0) {}

  double cell() const noexcept { return cell_; }

  void add(std::uint64_t id, const Vec3& p) { cells_[cell_of(p)].push_back(id); }

  // Calls visit(id) for every id filed in a cell that the box p +- reach touches (reach at most
  // one cell wide, so at most 27 cells). Ids of one cell come in the order they were added.
  template <class Visit>
  void around(const Vec3& p, double reach, Visit&& visit) const {
    if (!(reach >= 0)) reach = 0;
    if (reach > cell_) reach = cell_;
    const Cell lo = cell_of(p - Vec3{reach, reach, reach});
    const Cell hi = cell_of(p + Vec3{reach, reach, reach});
    for (std::int64_t i = lo[0]; i <= hi[0] && i - lo[0] < 3; ++i)
      for (std::int64_t j = lo[1]; j <= hi[1] && j - lo[1] < 3; ++j)
        for (std::int64_t k = lo[2]; k <= hi[2] && k - lo[2] < 3; ++k) {
          const auto found = cells_.find(Cell{i, j, k});
          if (found == cells_.end()) continue;
          for (std::uint64_t id : found->second) visit(id);
        }
  }

 private:
  using Cell = orvalinth_brep::weld::Cell;

  Cell cell_of(const Vec3& p) const noexcept {
    return Cell{index(p.x), index(p.y), index(p.z)};
  }
  std::int64_t index(double x) const noexcept {
    // Kept well inside the integer range so that neighbours of a cell never overflow.
    constexpr double limit = 4.0e18;
    const double q = std::floor(x / cell_);
    if (!(q > -limit)) return std::isnan(q) ? 0 : -static_cast<std::int64_t>(limit);
    if (q > limit) return static_cast<std::int64_t>(limit);
    return orvalinth::saturating_cast<std::int64_t>(q);
  }

  double cell_;
  std::unordered_map<Cell, std::vector<std::uint64_t>, orvalinth::WordsHash> cells_;
};

}  // namespace orvalinth_dravelmont::grid
