#pragma once
// A face (or several faces of one solid on one surface) prepared for nearness and containment
// questions about points in space: its mesh triangles in a hashed grid, its exact surface, the
// boundary of the triangle set with an inward direction per boundary edge, and a padded box.
// Built once, then only read (apart from `side_planes`); a built region may be read from several
// threads at once, and copies are independent.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_dravelmont/bounds.hpp"
#include "orvalinth_dravelmont/face_tag.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth::math::Aabb;
using Triangle = std::array<Vec3, 3>;

// The bit patterns of a corner's x, y and z: corners match only when bit-for-bit equal.
using CornerKey = std::array<std::uint64_t, 3>;
// An edge's two corner keys, the smaller first (x, then y, then z as unsigned integers).
using EdgeKey = std::array<std::uint64_t, 6>;
using GridCell = std::array<std::int64_t, 3>;

CornerKey corner_key(const Vec3& p) noexcept;
EdgeKey edge_key(const Vec3& a, const Vec3& b) noexcept;
// floor(p / cell) per axis as i64, saturating (NaN gives 0). Inline: every grid look-up of the
// boolean starts here.
inline GridCell cell_of(const Vec3& p, double cell) noexcept {
  return {floor_cell(p.x, cell), floor_cell(p.y, cell), floor_cell(p.z, cell)};
}

// A planar face beside a region: its tag, unit normal, offset (normal . a point of the plane) and
// a sign of +1 or -1.
struct SidePlane {
  FaceTag face;
  Vec3 normal;
  double offset = 0;
  double sign = 1;
};

struct Region {
  // Builds the region of `faces` from their mesh triangles (corners in winding order). `cell`
  // must be positive and finite. Never fails.
  static Region build(std::vector<FaceTag> faces, Surface surface, std::vector<Triangle> triangles,
                      double tolerance, double slack, double cell);

  // The triangles listed in the 27 cells around p's cell (dx slowest, dz fastest; neighbour
  // cells saturate), each cell's indices ascending; a triangle in several of these cells comes
  // once per cell.
  std::vector<std::size_t> near(const Vec3& p) const;

  // p passes the box test and lies within `reach` of some triangle near it.
  bool within_band(const Vec3& p) const;

  // The point of the exact surface nearest p (polished), with its parameters, when p is within the
  // band and that point lies within `reach` of p.
  std::optional<Polished> foot(const Vec3& p) const;

  // Whether p, known to be near the face, lies inside its trimmed boundary, judged from the
  // triangle feature nearest p and the boundary edges there, measured in the plane normal to n
  // (pass the zero vector for a plain 3-D test). False without triangles.
  bool contains_with(const Vec3& p, const Vec3& n) const;

  // Calls f(index) for every triangle of near(p), in the same order, until f returns true;
  // returns whether it did.
  template <class F>
  bool any_near(const Vec3& p, F&& f) const;

  std::vector<FaceTag> faces;
  std::vector<Triangle> triangles;
  std::vector<SidePlane> side_planes;
  Surface surface;
  // Each boundary edge (used by exactly one triangle) with its inward vector: the part of (w - a)
  // perpendicular to the edge, w the opposite corner of its triangle.
  std::unordered_map<EdgeKey, Vec3, orvalinth::WordsHash> boundary;
  // Both ends of every boundary edge, each with the boundary edges that meet there.
  std::unordered_map<CornerKey, std::vector<EdgeKey>, orvalinth::WordsHash> boundary_corners;
  // Every cell a triangle's box touches, listing that triangle (ascending) ...
  std::unordered_map<GridCell, std::vector<std::size_t>, orvalinth::WordsHash> grid;
  // ... except triangles whose box covers more than `most_cells` cells: these stay out of the grid
  // (a long strip would fill millions of cells) and are kept here, ascending, with their cell
  // boxes; every query walks them and takes those whose box holds a visited cell.
  struct Wide {
    std::size_t index;
    GridCell lo, hi;
  };
  std::vector<Wide> wide;
  // Past `few_wide` wide triangles a query does not walk them all: each is filed, by its place in
  // `wide`, in coarse cells of the least level L >= 1 at which its cell box, every coordinate
  // shifted right by L, covers at most `most_cells` cells (key: L and the coarse cell). A query
  // reads the coarse cells its 27 cells fall in at every level in `wide_levels` and tests what it
  // finds as the walk would: the same triangles come out. A tolerance far below the size of the
  // faces (a body meshed in long strips at a tiny cell) would otherwise make every query walk
  // thousands of strips.
  std::unordered_map<std::array<std::int64_t, 4>, std::vector<std::uint32_t>, orvalinth::WordsHash> wide_cells;
  std::vector<std::int64_t> wide_levels;  // ascending
  Aabb bounds{{1, 1, 1}, {0, 0, 0}};
  double reach = 0;
  double sense = 1;
  double fine = 0;
  double slack = 0;
  double cell = 1;

  static constexpr std::uint64_t most_cells = 64;
  static constexpr std::size_t few_wide = 32;

 private:
  // Files `wide` in `wide_cells` when there are more than `few_wide`.
  void file_wide();
};

template <class F>
bool Region::any_near(const Vec3& p, F&& f) const {
  const GridCell c = cell_of(p, cell);
  auto step = [](std::int64_t x, int d) {
    std::int64_t r = 0;
    return __builtin_add_overflow(x, static_cast<std::int64_t>(d), &r) ? x : r;
  };
  // The wide triangles whose box meets the 27 cells, ascending.
  std::vector<const Wide*> wide_here;
  const auto take_if_meets = [&](const Wide& w) {
    bool meets = true;
    for (int k = 0; k < 3; ++k) meets = meets && w.lo[k] <= step(c[k], 1) && w.hi[k] >= step(c[k], -1);
    if (meets) wide_here.push_back(&w);
  };
  if (wide.size() <= few_wide) {
    for (const Wide& w : wide) take_if_meets(w);
  } else {
    std::vector<std::uint32_t> filed;
    for (const std::int64_t level : wide_levels) {
      std::int64_t lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        lo[k] = step(c[k], -1) >> level;
        hi[k] = step(c[k], 1) >> level;
      }
      // At a level of 1 or more the 27 cells fall in at most two coarse cells per axis.
      for (std::int64_t x = lo[0];; ++x) {
        for (std::int64_t y = lo[1];; ++y) {
          for (std::int64_t z = lo[2];; ++z) {
            const auto found = wide_cells.find({level, x, y, z});
            if (found != wide_cells.end()) filed.insert(filed.end(), found->second.begin(), found->second.end());
            if (z == hi[2]) break;
          }
          if (y == hi[1]) break;
        }
        if (x == hi[0]) break;
      }
    }
    std::sort(filed.begin(), filed.end());
    filed.erase(std::unique(filed.begin(), filed.end()), filed.end());
    for (const std::uint32_t e : filed) take_if_meets(wide[e]);
  }
  static const std::vector<std::size_t> none;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        const GridCell at{step(c[0], dx), step(c[1], dy), step(c[2], dz)};
        const auto found = grid.find(at);
        const std::vector<std::size_t>& listed = found == grid.end() ? none : found->second;
        // Merge the cell's list with the wide triangles covering it: the order a grid holding
        // every triangle would give.
        auto it = listed.begin();
        for (const Wide* w : wide_here) {
          bool covers = true;
          for (int k = 0; k < 3; ++k) covers = covers && w->lo[k] <= at[k] && at[k] <= w->hi[k];
          if (!covers) continue;
          for (; it != listed.end() && *it < w->index; ++it)
            if (f(*it)) return true;
          if (f(w->index)) return true;
        }
        for (; it != listed.end(); ++it)
          if (f(*it)) return true;
      }
  return false;
}

}  // namespace orvalinth_dravelmont::boolean
