#pragma once
// The boundary of one face piece of a boolean: the rings of pool indices that clipping left of a
// face (its kept fragments, welded) turned into the closed loops of the region they cover.
// Per call, on the calling thread; nothing is kept between calls and no result depends on hash
// order.

#include <functional>
#include <span>
#include <vector>

#include "orvalinth_dravelmont/vertex_pool.hpp"

namespace orvalinth_dravelmont::boolean {

// Whether a pool vertex must survive the collapse of short repeated edges.
using KeepTest = std::function<bool(PoolIndex)>;

// The closed loops (at least three entries each, in the rings' running direction) bounding the
// region the rings cover: vertices passing along a neighbour's edge are put into it, overlapping
// crumbs are dropped, short edges that several rings repeat in one direction collapse (into the
// vertex `keep` protects; never when it protects both), edges two rings share cancel, the rest are
// chained into loops, and loops of four or more entries lose, in passes, the vertices that lie
// within `eps` of the chord of their neighbours (never one in `corners`, never below three
// entries). A chain that cannot be followed (a vertex missing from its ring, an edge on three
// rings, an edge met twice) loses that loop only, with a "[bool-why]" line when the trace is on.
// Every ring entry must index `points`; `eps` is the weld tolerance (positive).
std::vector<Ring> outline(std::vector<Ring> rings, std::span<const Vec3> points, const IndexSet& corners,
                          const KeepTest& keep, double eps);

}  // namespace orvalinth_dravelmont::boolean
