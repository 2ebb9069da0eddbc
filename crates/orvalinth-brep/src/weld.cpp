/*
 * Merges points closer than a tolerance into one id through a hash table of grid cells. Cells are
 * two tolerances wide; insert searches the point's own cell and the neighbours within reach,
 * returns the first match, and otherwise stores the point under its own cell. Points of one cell
 * form a list of ids linked through next_in_cell_.
 */
#include "orvalinth_brep/weld.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/numeric.hpp"

namespace orvalinth_brep::weld {

namespace {

// Stays at the limit, since stepping past it would overflow; the same cell is then merely searched
// twice.
std::int64_t dec(std::int64_t k) { return k == std::numeric_limits<std::int64_t>::min() ? k : k - 1; }
std::int64_t inc(std::int64_t k) { return k == std::numeric_limits<std::int64_t>::max() ? k : k + 1; }

}  // namespace

// Linear probing. It needs a power-of-two table with a free slot, or the loop would not end. Tags
// run from 1 to 128, leaving 0 for empty.
std::size_t VertexRegistry::slot_of(const Cell& cell, std::uint64_t hash, std::uint8_t& tag) const {
  const std::size_t mask = cells_.size() - 1;
  tag = std::uint8_t(1 + (hash >> 57));
  std::size_t at = hash & mask;
  while (tags_[at] != 0 && (tags_[at] != tag || cells_[at].cell != cell)) at = (at + 1) & mask;
  return at;
}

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
    // With tolerance 0.5 and c = 2.7, k is 2 and r is 0.7, so cell 3 is searched too; c = 2.3 adds
    // cell 1 instead.
    if (tolerance > w - r) candidates[axis][n++] = inc(k);
    counts[axis] = n;
  }
  // The cells' hashes as CellHash computes them, word by word: the candidates share their first
  // words, so those are mixed once for all of them.
  const std::uint64_t seed = hash_.seed;
  auto mixed = [seed](std::uint64_t h, std::int64_t word) {
    return orvalinth::seeded_mix(static_cast<std::uint64_t>(word) ^ h, seed);
  };
  const std::uint64_t own_hash = mixed(mixed(mixed(seed, own[0]), own[1]), own[2]);
  if (cell_count_ != 0) {
    for (int a = 0; a < counts[0]; ++a) {
      const std::uint64_t hx = mixed(seed, candidates[0][a]);
      for (int b = 0; b < counts[1]; ++b) {
        const std::uint64_t hxy = mixed(hx, candidates[1][b]);
        for (int c = 0; c < counts[2]; ++c) {
          const Cell cell{candidates[0][a], candidates[1][b], candidates[2][c]};
          std::uint8_t tag = 0;
          const std::size_t at = slot_of(cell, mixed(hxy, cell[2]), tag);
          if (tags_[at] == 0) continue;
          for (std::uint64_t id = cells_[at].first; id != none; id = next_in_cell_[id])
            if (points[id].distance(p) < tolerance) return id;
        }
      }
    }
  }
  std::uint64_t id = points.size();
  points.push_back(p);
  next_in_cell_.push_back(none);
  // Grows before the table is more than half full: 64 slots take 32 cells, and the next one
  // doubles them.
  if (2 * (cell_count_ + 1) > cells_.size()) {
    std::vector<CellSlot> old(std::max<std::size_t>(64, 2 * cells_.size()));
    old.swap(cells_);
    tags_.assign(cells_.size(), 0);
    for (const CellSlot& slot : old) {
      if (slot.first == none) continue;
      std::uint8_t tag = 0;
      const std::size_t at = slot_of(slot.cell, hash_(slot.cell), tag);
      cells_[at] = slot;
      tags_[at] = tag;
    }
  }
  std::uint8_t tag = 0;
  const std::size_t at = slot_of(own, own_hash, tag);
  CellSlot& slot = cells_[at];
  if (tags_[at] == 0) {
    slot = CellSlot{own, id, id};
    tags_[at] = tag;
    ++cell_count_;
  } else {
    // Appending at the tail keeps ids ascending, so the search meets the oldest point first.
    next_in_cell_[slot.last] = id;
    slot.last = id;
  }
  return id;
}

}  // namespace orvalinth_brep::weld
