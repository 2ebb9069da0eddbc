#pragma once
// Topology analysis: edge uses, vertices welded by position, and the defects that keep a body
// from being a closed manifold solid (edges on one face, edges on three or more faces, vertices
// where separate parts touch). Geometry is trusted over indices: uses are one edge only through
// their edge id, but ends are one vertex when they lie within 1e-7 of the uses' box diagonal.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::manifold {

using orvalinth::math::Vec3;

// One use of an edge by a loop. Slots 2u (start) and 2u + 1 (end) stand for its two ends.
struct Use {
  std::optional<Index> surface;  // the face's surface index
  std::optional<EdgeId> edge;    // cleared when degenerate; fresh when the trim has none
  bool has_geometry = false;
  Vec3 start, end, mid;          // in the trim's own direction
  Index trim = 0;
  Index face = 0;
};

// Union-find with path halving; the root of every class is its smallest member.
struct Sets {
  std::vector<std::uint64_t> parent;

  explicit Sets(std::uint64_t n);
  std::uint64_t find(std::uint64_t a);
  void unite(std::uint64_t a, std::uint64_t b);
};

struct Analysis {
  std::vector<Use> uses;                               // face, loop, trim order
  std::vector<std::pair<bool, Vec3>> vertices;         // (position known, position), by root slot
  std::vector<std::uint32_t> slot_vertices;            // per slot, its vertex
  std::vector<Vec3> pinch_points;                      // sorted by x, y, z (total order)
  std::vector<std::pair<Index, std::array<bool, 4>>> open_sides;  // loopless faces: u_a, u_b, v_a, v_b
  std::map<EdgeId, std::vector<std::uint64_t>> edge_uses;         // edge id -> its uses
  std::uint64_t face_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t vertex_count = 0;
  std::uint64_t boundary_edge_count = 0;
  std::uint64_t crowded_edge_count = 0;
  std::uint64_t pinch_count = 0;
  std::uint64_t first_new_id = 0;  // the first id handed to uses without one
};

// The six manifold counts, in this order.
struct Counts {
  std::uint64_t face_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t vertex_count = 0;
  std::uint64_t boundary_edge_count = 0;
  std::uint64_t crowded_edge_count = 0;
  std::uint64_t pinch_count = 0;

  bool operator==(const Counts&) const = default;
  // No crowded edge and no pinch.
  bool is_manifold() const noexcept { return crowded_edge_count == 0 && pinch_count == 0; }
  // Manifold, without boundary edges, with at least one face.
  bool is_closed_solid() const noexcept { return is_manifold() && boundary_edge_count == 0 && face_count != 0; }
};

}  // namespace orvalinth_brep::manifold
