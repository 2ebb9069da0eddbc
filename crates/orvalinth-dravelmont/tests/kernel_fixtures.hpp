#pragma once
// Counting helpers shared by the kernel's tests.

#include <cstdint>
#include <map>
#include <set>

#include "orvalinth_brep/trimmed_brep.hpp"

namespace kernel_fixtures {

using orvalinth_brep::EdgeId;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

// Trims per edge id, over the trims the loops use.
inline std::map<EdgeId, std::uint64_t> uses_per_edge(const TrimmedBrep& body) {
  std::map<EdgeId, std::uint64_t> uses;
  for (const auto& loop : body.loops)
    for (Index t : loop.trims)
      if (body.trims[t].edge) uses[*body.trims[t].edge] += 1;
  return uses;
}

inline std::size_t edge_count(const TrimmedBrep& body) { return uses_per_edge(body).size(); }

// The length of an edge's stored points (first to last point).
inline double chord_span(const TrimmedBrep& body, Index trim) {
  const auto& pts = body.edge_points[*body.trims[trim].points];
  return pts.front().distance(pts.back());
}

}  // namespace kernel_fixtures
