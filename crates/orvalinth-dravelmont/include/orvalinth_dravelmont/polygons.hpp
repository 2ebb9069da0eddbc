#pragma once
// The flat fragments the boolean works on: one solid meshed into convex planar pieces tagged with
// their solid and face, and the pool of welded corner positions the later stages fill.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/face_tag.hpp"
#include "orvalinth_dravelmont/region.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth_dravelmont::BuildError;
using orvalinth_dravelmont::StaticText;
using orvalinth_dravelmont::TrimmedBrep;

// The four operations: 0 join, 1 cut, 2 common, 3 split of the first operand (any faces) by the
// second, closed solid.
enum class BooleanOp : std::uint8_t { join = 0, cut = 1, common = 2, split = 3 };

// "join", "cut", "common" or "split": the operation's name in messages.
std::string_view op_text(BooleanOp op) noexcept;

// What keeps the solid from being closed, from its topology counts ("2 edges border only one
// face", "it has no faces", ...): the detail of a NotClosed error.
std::string open_detail(const TrimmedBrep& solid);

// The plane tolerance of the trees, the weld distance of the vertex pool and of the result
// builder: 1e-4 of the caller's tolerance.
constexpr double eps_of(double tolerance) noexcept { return tolerance * 1e-4; }

// One vertex of a fragment: the mesh vertex it is (absent for corners made by splitting), where
// it is, and the tag of the splitting plane that made it (absent for mesh corners).
struct Corner {
  std::optional<std::uint32_t> id;
  Vec3 position;
  std::optional<FaceTag> cut;
};

// A convex planar fragment of one face. Every piece split off a fragment keeps its plane
// (normal, offset), source triangle and tags; only the corners change.
struct Polygon {
  std::vector<Corner> corners;
  Vec3 normal;          // unit normal of the source triangle (negated when its tree is inverted)
  double offset = 0;    // normal . the source triangle's first corner
  Triangle triangle{};  // the mesh triangle the fragment came from, after plane snapping
  std::uint32_t face = 0;
  std::uint8_t flipped = 0;  // toggled each time the tree holding the fragment is inverted
  std::uint8_t solid = 0;

  FaceTag tag() const noexcept { return {solid, face}; }

  // A copy of the parent with the given corners; absent for fewer than three corners or corners
  // whose Newell normal is shorter than 1e-12.
  static std::optional<Polygon> piece(const Polygon& parent, std::vector<Corner> corners);
};

// The Newell normal of a closed polygon (not normalised).
Vec3 newell_normal(std::span<const Vec3> points) noexcept;

// The signed volume the fragments enclose (positive for outward normals), by the divergence theorem
// over each fragment's fan from its first corner.
double enclosed_volume(std::span<const Polygon> fragments) noexcept;

// The fragments of one solid, in mesh triangle order, and the meshed area of each face.
struct SolidPolygons {
  std::vector<Polygon> polygons;
  std::vector<double> areas;
};

// Meshes the solid at `tolerance`, refuses it with NotClosed(label, what is open) when `check` is
// set and its mesh does not close, or with NothingLeft("split of nothing") when `check` is off and
// it has no triangle; moves mesh positions on planar faces onto those planes (their common line or
// point where several meet) when the move is at most 0.001 of the tolerance, and makes one
// fragment per non-degenerate triangle.
orvalinth::Result<SolidPolygons, BuildError> polygons_of(const TrimmedBrep& solid, std::uint8_t solid_index,
                                                         StaticText label, bool check, double tolerance);

// polygons_of over `meshed`, the solid's operand mesh at `tolerance` made beforehand (a caller
// running several booleans on one solid meshes it once).
orvalinth::Result<SolidPolygons, BuildError> polygons_of(const TrimmedBrep& solid,
                                                         const orvalinth_brep::trimmed_brep::MeshAndCounts& meshed,
                                                         std::uint8_t solid_index, StaticText label, bool check,
                                                         double tolerance);

// Lists of (position, pool index) by grid cell: open addressing with linear probing over one
// vector of slots, each holding its cell and where the cell's list is, so a lookup reads a slot or
// a few neighbours rather than a bucket and a node per cell. Lists are kept in the order their
// cells were first filed.
class PoolCells {
 public:
  using List = std::vector<std::pair<Vec3, std::uint64_t>>;

  // The cell's list, or null when nothing was filed there.
  const List* find(const GridCell& cell) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = slot_of(cell);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.list == 0) return nullptr;
      if (s.cell == cell) return &lists_[s.list - 1];
    }
  }
  // The cell's list, empty when the cell is new.
  List& operator[](const GridCell& cell) {
    if (2 * (lists_.size() + 1) > slots_.size()) rehash(slots_.empty() ? 64 : 2 * slots_.size());
    std::size_t i = slot_of(cell);
    for (; slots_[i].list != 0; i = (i + 1) & (slots_.size() - 1))
      if (slots_[i].cell == cell) return lists_[slots_[i].list - 1];
    cells_.push_back(cell);
    lists_.emplace_back();
    slots_[i] = Slot{cell, lists_.size()};
    return lists_.back();
  }
  // How many cells hold a list; the k-th cell filed and its list.
  std::size_t size() const noexcept { return lists_.size(); }
  const GridCell& cell(std::size_t k) const { return cells_[k]; }
  const List& list(std::size_t k) const { return lists_[k]; }

 private:
  struct Slot {
    GridCell cell{};
    std::size_t list = 0;  // one past the list's place; 0 for an empty slot
  };
  std::size_t slot_of(const GridCell& cell) const noexcept { return hash_(cell) & (slots_.size() - 1); }
  void rehash(std::size_t count) {
    std::vector<Slot> slots(count);
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      std::size_t i = hash_(cells_[k]) & (count - 1);
      while (slots[i].list != 0) i = (i + 1) & (count - 1);
      slots[i] = Slot{cells_[k], k + 1};
    }
    slots_ = std::move(slots);
  }

  std::vector<Slot> slots_;
  std::vector<GridCell> cells_;
  std::vector<List> lists_;
  orvalinth::WordsHash hash_;
};

// The shared pool of welded corner positions of one boolean run: only grows; a pool index stays
// valid for the pool's life.
struct Vertices {
  struct Seam {
    std::uint8_t solid = 0;
    std::uint32_t face = 0;
    double u = 0;
  };
  struct IdKeyHash {
    orvalinth::IdHash mix;
    std::size_t operator()(const std::pair<std::uint8_t, std::uint32_t>& k) const noexcept {
      return mix((static_cast<std::uint64_t>(k.first) << 32) | k.second);
    }
  };

  explicit Vertices(double tolerance) : tolerance(tolerance) {}

  // A new pool vertex at `position` (never welded here), filed in the grid; its index.
  std::uint64_t add(const Vec3& position);
  // Files (position, index) under the position's cell unless that very pair is filed there.
  void took(const Vec3& position, std::uint64_t index);

  std::vector<Vec3> positions;
  std::vector<std::vector<Seam>> seams;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merges;
  // Cells are twice the tolerance wide.
  PoolCells grid;
  std::unordered_map<std::pair<std::uint8_t, std::uint32_t>, std::uint64_t, IdKeyHash> ids;
  double tolerance;
};

// Per solid, face index -> the positions of its three-corner fragments, in fragment order; a face
// without triangles has no entry.
using FaceTriangles = std::array<std::unordered_map<std::uint32_t, std::vector<Triangle>, orvalinth::IdHash>, 2>;

// The face triangles of both solids' fragments, the first solid's list first.
FaceTriangles face_triangles(std::span<const Polygon> first, std::span<const Polygon> second);

}  // namespace orvalinth_dravelmont::boolean
