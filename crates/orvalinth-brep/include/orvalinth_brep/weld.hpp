#pragma once
// Welding of 3-D points into vertex ids within a fixed tolerance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth_brep::weld {

using orvalinth::math::Vec3;

// A grid cell: three cell indices.
using Cell = std::array<std::int64_t, 3>;

// Cells come from coordinates read from files: the hash is seeded (see orvalinth::WordsHash).
using CellHash = orvalinth::WordsHash;

// Points closer than `tolerance` (strictly) to a registered point take that point's id; any
// other point is registered under the next id. Grid cells are 2 * tolerance wide, so a probe
// visits at most eight cells. When several registered points qualify, the first found in probe
// order (x candidates outermost, the point's own cell first on each axis) wins. One builder,
// one thread.
struct VertexRegistry {
  std::vector<Vec3> points;  // registered points; a point's id is its position
  double tolerance = 0;

  explicit VertexRegistry(double tolerance) : tolerance(tolerance) {}

  // The id `p` welds to, registering it when it welds to none. A point with a NaN coordinate
  // never welds.
  std::uint64_t insert(const Vec3& p);

 private:
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  // One occupied cell of the grid: the first and the last id registered in it; the ids between
  // run through `next_in_cell`, ascending. The cells sit in an open-addressed table (linear
  // probing, a power of two long, at most half full): a registry holds as many cells as points
  // at the usual tolerances, and a node and a list per cell cost more than the welding itself.
  struct CellSlot {
    Cell cell{};
    std::uint64_t first = none, last = none;
  };
  std::vector<CellSlot> cells_;
  // One byte a slot, 0 for an empty one, else seven bits of the cell's hash: most probes look
  // for cells holding no point, and these bytes answer them without touching the slots.
  std::vector<std::uint8_t> tags_;
  std::size_t cell_count_ = 0;
  std::vector<std::uint64_t> next_in_cell_;  // by id
  CellHash hash_;

  // The slot holding `cell` (whose CellHash is `hash`), or the empty slot where it would go;
  // `tag` is set to the cell's.
  std::size_t slot_of(const Cell& cell, std::uint64_t hash, std::uint8_t& tag) const;
};

}  // namespace orvalinth_brep::weld
