#pragma once
// Ring provenance: for every space point a boundary use put into a face ring, the topological
// edges it came from. A point where two uses meet (a vertex) carries both edges. Points match
// only their exact copies (bit patterns; 0.0 and -0.0 differ).
//
// One Provenance belongs to one meshing call. The ring builder only adds, from any number of
// threads at once (add, edges and take lock); the mesher, which owns it, may take a point's entry
// out again, and visits the entries (each) once no ring is being built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/memo_table.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::solid {

class Provenance {
 public:
  // Appends the edge to the point's list unless it is there already.
  void add(const Vec3& point, EdgeId edge);
  // The edges recorded for exactly this point, in the order first added; empty when none.
  // Valid until an edge is next added to this point or its entry is taken.
  std::span<const EdgeId> edges(const Vec3& point) const;
  // Removes the point's entry and answers its edges (empty when it had none).
  std::vector<EdgeId> take(const Vec3& point);

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  // Calls visit(key, edges) for every point that has edges, in the order the points came.
  template <class Visit>
  void each(Visit&& visit) const {
    for (const List& list : lists_)
      if (list.count != 0) visit(list.key, view(list));
  }

 private:
  // Most points carry one or two edges, held in place; longer lists move to a vector of their
  // own. The lists sit in a deque, which never moves them: a span handed out for one point stays
  // good while other threads add other points. A taken point keeps its place with no edges,
  // which reads as no entry.
  static constexpr std::uint32_t no_spill = UINT32_MAX;
  struct List {
    PointKey key{};
    std::array<EdgeId, 2> held{};
    std::uint32_t count = 0;
    std::uint32_t spill = no_spill;  // index into spills_ once the list has outgrown `held`
  };

  std::span<const EdgeId> view(const List& list) const {
    if (list.count <= list.held.size()) return {list.held.data(), list.count};
    return spills_[list.spill];
  }

  // Each point's place in lists_: tens of thousands of points, each looked up once per use,
  // with no allocation per point.
  MemoTable<PointKey, std::uint32_t, PointKeyHash> places_;
  std::deque<List> lists_;
  std::vector<std::vector<EdgeId>> spills_;
  std::size_t size_ = 0;  // points whose list is not empty
  mutable orvalinth::ShortLock lock_;
};

}  // namespace orvalinth_brep::solid
