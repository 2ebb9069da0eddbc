#pragma once
// Making neighbouring index rings agree edge for edge: vertices that lie on another ring's edge
// go into that edge, so that shared edges cancel exactly when a face group's outline is formed,
// and one new vertex can be put into an edge wherever the finished outlines hold it.
//
// Rings are lists of indices into a list of points; edge i runs from entry i to entry
// (i + 1) mod n, the closing edge included. Only the rings change, never the points. Pure
// functions of their arguments, keeping nothing between calls.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth::math::Vec3;

// An undirected edge of index rings: its two ends, the smaller first.
using RingEdge = std::array<std::uint64_t, 2>;
inline RingEdge ring_edge(std::uint64_t a, std::uint64_t b) { return a < b ? RingEdge{a, b} : RingEdge{b, a}; }

// Undirected edge -> the rings walking it, one entry per walk: (edge, ring) pairs sorted by edge,
// each edge's rings in ring order.
struct EdgeRings {
  std::vector<std::pair<RingEdge, std::size_t>> pairs;

  // The walks of the edge (empty when none).
  std::span<const std::pair<RingEdge, std::size_t>> rings_of(const RingEdge& edge) const {
    const auto lo = std::lower_bound(pairs.begin(), pairs.end(), edge,
                                     [](const std::pair<RingEdge, std::size_t>& p, const RingEdge& e) { return p.first < e; });
    auto hi = lo;
    while (hi != pairs.end() && hi->first == edge) ++hi;
    return {lo, hi};
  }
};

// The table of every edge of every ring (the closing edges included). Tables of at least this
// many walks are sorted digit by digit, shorter ones by comparison.
inline constexpr std::size_t edge_digit_sort_least = 4096;
EdgeRings edge_rings_of(const std::vector<std::vector<std::uint64_t>>& rings);

// Inserts into each ring's edges the vertices of the group that lie within `eps` of the edge,
// strictly between its ends and farther than `eps` from both, and that neither this ring nor a
// ring sharing the edge already holds; a vertex goes into the edge it lies nearest to, and only
// where no ring across that edge puts it into a different edge. Runs inserted along an edge that
// a neighbour still walks unsplit are then taken back. Every ring also loses entries equal to the
// entry before them (the closing pair included) whenever some ring has an edge. Every entry must
// index `points`; `eps` is the weld tolerance (positive).
void split_at_passing_vertices(std::vector<std::vector<std::uint64_t>>& rings, std::span<const Vec3> points,
                               double eps);

// Inserts v into every edge {a, b} (either direction) of every loop, each occurrence getting its
// own copy; nothing is deduplicated.
void split_at_loops(std::vector<std::vector<std::uint64_t>>& loops, std::uint64_t a, std::uint64_t b, std::uint64_t v);

// split_at_loops over the loops of every outline entry (any record with a `loops` member holding
// index lists, such as the outlining stage's (face key, loops) entries).
template <class Entries>
void split_at(Entries& entries, std::uint64_t a, std::uint64_t b, std::uint64_t v) {
  for (auto& entry : entries) split_at_loops(entry.loops, a, b, v);
}

}  // namespace orvalinth_dravelmont::boolean
