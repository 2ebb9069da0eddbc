#pragma once
// Ring provenance: for every space point a boundary use put into a face ring, the topological
// edges it came from. A point where two uses meet (a vertex) carries both edges. Points match
// only their exact copies (bit patterns; 0.0 and -0.0 differ).
//
// One Provenance belongs to one meshing call. The ring builder only adds, from any number of
// threads at once (add, edges and take lock); the mesher, which owns it, may take a point's entry
// out again, and reads entries() once no ring is being built.

#include <cstddef>
#include <memory_resource>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::solid {

class Provenance {
 public:
  // Appends the edge to the point's list unless it is there already.
  void add(const Vec3& point, EdgeId edge);
  // The edges recorded for exactly this point, in the order first added; empty when none.
  // Valid until the map next changes.
  std::span<const EdgeId> edges(const Vec3& point) const;
  // Removes the point's entry and answers its edges (empty when it had none).
  std::vector<EdgeId> take(const Vec3& point);

  using Map = std::pmr::unordered_map<PointKey, std::pmr::vector<EdgeId>, PointKeyHash>;

  bool empty() const noexcept { return map_.empty(); }
  // Every point key with its edges; the order is not defined.
  const Map& entries() const noexcept { return map_; }
  std::size_t size() const noexcept { return map_.size(); }

 private:
  // The map's nodes and edge lists come from one buffer that grows in large steps and is given
  // back whole with the Provenance: tens of thousands of points with a list of one or two edges
  // each would otherwise be as many allocations. What take() removes stays until then.
  std::pmr::monotonic_buffer_resource memory_{std::size_t{1} << 12};
  Map map_{&memory_};
  mutable orvalinth::ShortLock lock_;
};

}  // namespace orvalinth_brep::solid
