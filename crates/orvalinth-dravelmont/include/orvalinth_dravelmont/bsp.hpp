#pragma once
// Binary space partition trees of a solid's fragments, with the cut of one fragment by a plane
// and the point-location tests that decide whether a fragment leaving a tree lies outside the
// tree's solid.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/polygons.hpp"
#include "orvalinth_dravelmont/region.hpp"

namespace orvalinth_dravelmont::boolean {

struct FaceTagHash {
  orvalinth::IdHash mix;
  std::size_t operator()(const FaceTag& t) const noexcept {
    return mix((static_cast<std::uint64_t>(t.solid) << 32) | t.face);
  }
};
using FaceTagSet = std::unordered_set<FaceTag, FaceTagHash>;

// One fragment against a plane: lying in it, wholly in front, wholly behind, or cut in two (each
// piece absent when it collapses).
struct SplitResult {
  enum class Kind : std::uint8_t { coplanar, front, back, spanning };
  Kind kind = Kind::coplanar;
  Polygon whole;  // the fragment unchanged, unless spanning
  std::optional<Polygon> front, back;
};

// Classifies the fragment against {p : normal . p = offset} with tolerance eps and, when corners lie
// on both sides, cuts it; corners made on the plane carry (solid, face) as their cut tag, and the
// first crossing within 4 eps of an existing corner takes that corner's identity.
SplitResult split(const Vec3& normal, std::uint8_t solid, std::uint32_t face, Polygon fragment, double offset,
                  double eps);

// How many fragments lie in front of a plane, behind it and across it, each classified as `split`
// classifies it (fragments lying in the plane count nowhere): the count by which a tree chooses
// its planes.
struct SideCounts {
  std::int64_t front = 0, back = 0, spanning = 0;
};
SideCounts count_sides(const Vec3& normal, double offset, double eps, std::span<const Polygon> fragments);
// Which side of a solid a point or fragment lies on.
enum class Location : std::uint8_t { inside = 0, outside = 1, undecided = 2 };

// Lists of triangle indices filed in the cells of a box of D-dimensional grid cells, each list in
// filing order, stored end to end: a cell's list is one slice. Built in two passes over the same
// filings (count, then fill); cells outside the box hold nothing.
template <std::size_t D>
struct FiledCells {
  using Key = std::array<std::int64_t, D>;
  Key lo{}, hi{};         // the box of cells, inclusive; empty when a hi is below its lo
  std::vector<std::size_t> starts;  // one more than the box's cells: where each cell's slice starts
  std::vector<std::uint32_t> items;

  // The slot of a cell of the box, or none outside it.
  std::optional<std::size_t> slot(const Key& c) const noexcept {
    std::size_t at = 0;
    for (std::size_t a = 0; a < D; ++a) {
      if (c[a] < lo[a] || c[a] > hi[a]) return std::nullopt;
      at = at * static_cast<std::size_t>(hi[a] - lo[a] + 1) + static_cast<std::size_t>(c[a] - lo[a]);
    }
    return at;
  }

  bool empty() const noexcept { return items.empty(); }

  std::span<const std::uint32_t> at(const Key& c) const noexcept {
    const auto s = slot(c);
    if (!s || *s + 1 >= starts.size()) return {};
    return std::span<const std::uint32_t>(items).subspan(starts[*s], starts[*s + 1] - starts[*s]);
  }
};

// Ray-parity point location against a solid's mesh triangles, over grids of cells.
struct Locator {
  struct Ray {
    Vec3 direction, u, v;
    FiledCells<2> grid;
    std::vector<std::pair<std::uint32_t, std::array<std::int64_t, 4>>> wide;  // (index, lo u, lo v, hi u, hi v)
    // The places in `wide` by blocks of `block` cells over the cells from `wide_lo` to `wide_hi`
    // (the box of the finite wide triangles): a query there reads its block's list, one
    // elsewhere (or with no blocks) the whole of `wide`.
    FiledCells<2> wide_blocks;
    std::array<std::int64_t, 2> wide_lo{0, 0}, wide_hi{-1, -1}, block{1, 1};
    // Each triangle's corners along u and v: u and v of the first, the second and the third.
    std::vector<std::array<double, 6>> flat;
  };
  // A triangle whose cell box exceeds this many cells is kept in a side list walked by every query
  // rather than filed cell by cell.
  static constexpr std::uint64_t most_cells = 64;

  // Absent without triangles or when their box has no finite positive size.
  static std::optional<Locator> make(std::vector<std::pair<std::uint32_t, Triangle>> entries, double tolerance);

  // The triangles within `near` of p might be listed here: those of p's cell, then the wide ones
  // whose grown box holds that cell.
  template <class F>
  bool any_at(const Vec3& p, F&& f) const;

  std::vector<Triangle> triangles;
  std::vector<std::uint32_t> faces;
  std::vector<Ray> rays;
  FiledCells<3> grid;
  std::vector<std::pair<std::uint32_t, std::array<GridCell, 2>>> wide;
  double cell = 1;
  double near = 0;
  double flat_cell = 1;
};

template <class F>
bool Locator::any_at(const Vec3& p, F&& f) const {
  const GridCell c = cell_of(p, cell);
  for (std::uint32_t k : grid.at(c))
    if (f(k)) return true;
  for (const auto& [k, box] : wide) {
    bool in = true;
    for (int a = 0; a < 3; ++a) in = in && box[0][a] <= c[a] && c[a] <= box[1][a];
    if (in && f(k)) return true;
  }
  return false;
}

// An extra cutting plane of a tree: unit normal, offset, and the face it belongs to.
struct PlaneRecord {
  Vec3 normal;
  double offset = 0;
  FaceTag tag;
};

// A cell's plane: normally that of one of the solid's fragments, named by its face. A large list
// whose every fragment plane leaves nearly all the others on one side (the faces of a convex or
// finely meshed round solid) is instead halved by a free plane across the longest side of its
// fragments' centres: it belongs to no face, so its cuts tag no corner, fragments lying in it move
// on to a child like any other, and both its children always exist.
struct Splitter {
  Vec3 normal;
  double offset = 0;
  FaceTag tag;
  bool free = false;
};

// One cell of a tree: its plane, its children (indices into the tree's cells) and the fragments
// lying in its plane.
struct Cell {
  std::optional<Splitter> splitter;
  std::optional<std::size_t> front, back;
  std::vector<Polygon> polygons;
};

struct Node {
  enum class Side : std::uint8_t { front, back };
  // Lists shorter than this always take a fragment's plane.
  static constexpr std::size_t free_split_least = 256;

  static Node empty(double eps);
  // Partitions the fragments, without recursion.
  static Node build(std::vector<Polygon> fragments, double eps);

  // The cell's child on that side, made when absent.
  std::size_t child(std::size_t cell, Side side);
  // Lists emptied while clipping, kept with their room for the next lists, and the walk's stack:
  // one set serves every clip of a tree's cells.
  struct ClipScratch {
    std::vector<std::vector<Polygon>> spare;
    std::vector<std::pair<std::size_t, std::vector<Polygon>>> work;
    std::vector<SplitResult::Kind> kinds;  // the sides of one list's fragments at one cell
  };
  // The fragments (and pieces) that lie outside the tree's solid.
  std::vector<Polygon> clip_polygons(std::vector<Polygon> fragments) const;
  std::vector<Polygon> clip_polygons(std::vector<Polygon> fragments, ClipScratch& scratch) const;
  // Every cell's fragments, in cell order, replaced by other.clip_polygons of them.
  void clip_to(const Node& other);
  // Turns the tree inside out.
  void invert();
  // Copies of all fragments, cell by cell in pre-order (own fragments, front subtree, back subtree).
  std::vector<Polygon> all() const;
  // How many fragments the cells hold.
  std::size_t fragment_count() const noexcept;
  // Moves all fragments, in the order `all` copies them, onto the end of `out`; the cells are left
  // without fragments.
  void take_all(std::vector<Polygon>& out);

  // Point location of a fragment by its centre: by ray parity against the mesh (undecided
  // without a locator or on the mesh), and by the side of a coinciding region's exact surface
  // (undecided when no region applies or the fragment lies in the surface).
  Location outside_by_mesh(const std::vector<Corner>& corners) const;
  Location outside_by_surface(const Polygon& fragment) const;

  std::vector<Cell> cells;
  std::vector<Region> regions;
  std::vector<PlaneRecord> planes;
  std::optional<Locator> locator;
  FaceTagSet tags;
  double eps = 0;
  double tolerance = 0;
  bool inverted = false;
};

}  // namespace orvalinth_dravelmont::boolean
