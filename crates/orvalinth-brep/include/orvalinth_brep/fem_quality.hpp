#pragma once
// Small pure pieces of FEM surface meshing: the check of the placement a FEM mesh is made under,
// the element-quality figures of a mesh, and the census of its open and folded edges.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_brep::fem {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using Triangle = std::array<std::uint32_t, 3>;

// One directed mesh edge and the FEM edge it lies on, if any.
struct FemCensusRow {
  std::uint32_t from_node = 0;
  std::uint32_t to_node = 0;
  std::optional<std::uint32_t> fem_edge;
  bool operator==(const FemCensusRow&) const = default;
};

// A census list as three u32 per row (from, to, edge), 0xFFFFFFFF for a row without an edge: the
// flat form the C interfaces hand out.
std::vector<std::uint32_t> flat_census(const std::vector<FemCensusRow>& rows);

// The determinant of the placement's linear part; refused (with the message the caller reports)
// when a number is not finite or the determinant is zero or not finite.
orvalinth::Result<double, std::string> placement_determinant(const Transform& placement);

struct Quality {
  double min_angle = 0;           // degrees
  std::uint32_t worst_triangle = 0;  // the first triangle holding min_angle
  double longest_edge = 0;
};

// The smallest interior angle, where it is, and the longest edge; (+inf, 0, 0) without triangles.
// Every index must lie below the number of positions.
Quality quality(std::span<const Vec3> positions, std::span<const Triangle> triangles);

using EdgeFinder = std::function<std::optional<std::uint32_t>(std::uint32_t, std::uint32_t)>;

struct Census {
  std::vector<FemCensusRow> open;    // directed edges whose reverse no triangle has
  std::vector<FemCensusRow> folded;  // directed edges used more than once
};

// The open and folded directed edges, in the order their edges were first met.
Census census(std::span<const Triangle> triangles, const EdgeFinder& edge_finder);

// Sorts a short run of keys in place (a corner's few sides, after the sides were filed by
// corner): insertion, without the set-up of a full sort; a longer run gets the full sort. Keys
// that `less` leaves unordered must be equal, so that any sort leaves the same run.
template <class Key, class Less = std::less<>>
inline void sort_short(Key* first, Key* last, Less less = {}) {
  if (last - first < 2) return;
  if (last - first > 24) {
    std::sort(first, last, less);
    return;
  }
  for (Key* i = first + 1; i < last; ++i) {
    const Key v = *i;
    Key* j = i;
    for (; j > first && less(v, j[-1]); --j) *j = j[-1];
    *j = v;
  }
}

}  // namespace orvalinth_brep::fem
