#pragma once
// Placements: the flat list of drawn copies a document's node tree stands for.

#include <cstdint>
#include <vector>

#include "orvalinth/document.hpp"

namespace orvalinth::placement {

// One drawn copy: whose geometry is drawn where, and which node a pick on it reports.
struct Placement {
  math::Transform transform;  // in the document frame
  NodeIndex geometry = 0;     // the node whose geometry is drawn
  NodeIndex select = 0;       // the node to report when this copy is picked
};

// At most this many placements come out of one document. Instances that place instances can
// double the count at every level, so a small hostile file could otherwise ask for more copies
// than memory holds; what lies beyond the cap is left out.
inline constexpr std::uint64_t max_placements = std::uint64_t{1} << 22;

// Every node with geometry that is reachable from the roots (every node when there are none)
// and is neither a prototype nor inside one, at its own transform; and for each instance node
// the copies of its prototype's geometry, placed by the instance. In node order; within an
// instance, the prototype first, then its children with nested instances expanded in place.
// Never fails: invalid indices are skipped, cycles end, and a prototype already being expanded
// on the current path is not entered again.
// `limit` caps the number of placements (max_placements unless a caller needs fewer).
std::vector<Placement> placements(const CadDocument& document, std::uint64_t limit = max_placements);

// The placements with a word on whether the cap cut them: `truncated` is true exactly when the
// document stands for more copies than `limit`, so that callers can tell their users that
// geometry was left out.
struct PlacementList {
  std::vector<Placement> list;
  bool truncated = false;
};
PlacementList placement_list(const CadDocument& document, std::uint64_t limit = max_placements);

// The expansion of one instance: the prototype's own geometry placed by parent ∘ prototype
// transform, then each child's (nested instances expanded), all reporting `select`. Appends to
// `out` while it holds fewer than `limit` entries.
void expand(const std::vector<Node>& nodes, NodeIndex prototype, NodeIndex select, const math::Transform& parent,
            std::vector<Placement>& out, std::uint64_t limit = max_placements);

}  // namespace orvalinth::placement
