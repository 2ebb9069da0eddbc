#pragma once
// Edge merging: joins chains of chord edges that continue one exact curve between the same faces
// into single edges. Kernel operations describe curved boundaries by sampling them (a circle
// becomes 24 segments tagged with the exact circle); the topology builder makes every segment an
// edge of its own. Merging runs once on the finished body: a full circle ends up as two
// half-circle edges, a seam or a straight run of segments as one edge. Edges are renumbered
// compactly, loops get one trim per run of joined chords, and the body's on_curve_edges become
// the new edges made from more than one chord. Faces, surfaces and exact curves are unchanged.
//
// The outcome never depends on hash order: vertices are visited in ascending id order, groups are
// rooted at their smallest edge id, rings are split at vertices chosen by id, and every per-edge
// value comes from the edge's lowest-numbered trim.

#include <map>
#include <span>

#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::edge_merge {

// The merged body. A body whose chord list does not hold one entry per trim, or one of whose
// trims lacks an edge or valid points, comes back unchanged.
TrimmedBrep merge(TrimmedBrep body, std::span<const Chord> chords);

// The root of `edge`'s group: parents are followed until an edge is its own parent, and every edge
// on the way is then pointed straight at the root. An edge missing from the map is its own root.
EdgeId root(std::map<EdgeId, EdgeId>& parent, EdgeId edge);

}  // namespace orvalinth_dravelmont::edge_merge
