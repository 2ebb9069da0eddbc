#pragma once
// A solid prepared for sectioning and profile hits: its faces meshed once at a tolerance, every
// triangle knowing its face, its welded corner ids, its neighbours across its edges and its place
// in a bounding-volume hierarchy. Per-face hierarchies and mesh boundaries are made on first use
// and kept.
//
// A body is used by one thread at a time: its caches are filled by queries that otherwise only
// read it (a run-time guard faults on a second access to a cache while it is being filled).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/bvh.hpp"

namespace orvalinth_dravelmont::section {

using orvalinth::math::Vec3;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

// The boundary of one face's mesh: the triangle edges where the face's triangles stop.
struct FaceBoundary {
  // One per boundary edge, corner k to corner k + 1 of its triangle, in span order.
  std::vector<std::array<Vec3, 2>> segments;
  // The welded ids of the segments' ends.
  std::unordered_set<std::uint32_t, orvalinth::IdHash> vertices;
  // Per boundary vertex: the longest boundary segment ending there, and the face's triangles that
  // have the vertex as a corner, ascending.
  std::unordered_map<std::uint32_t, std::pair<double, std::vector<std::uint32_t>>, orvalinth::IdHash> around;
};

// A triangle and one of its edges (0 to 2; edge k runs from corner k to corner (k + 1) % 3).
using TriangleEdge = std::pair<std::uint32_t, std::uint8_t>;

class Body {
 public:
  // The solid meshed at `tolerance` without an edge-length ceiling; absent when the mesh has no
  // triangle.
  static std::optional<Body> mesh(const TrimmedBrep& solid, double tolerance);

  // The distance from p to the nearest triangle of the face among those whose boxes, grown by
  // `reach`, hold p; +infinity when there is none (or the face has no triangles).
  double off_face_mesh(std::uint32_t face, const Vec3& p, double reach) const;

  // The triangle across an edge and the number of that edge in it: the first triangle holding the
  // reversed edge of welded ids. Absent for an open edge or a neighbour oriented the same way.
  std::optional<TriangleEdge> opposite(std::uint32_t triangle, std::uint8_t edge) const;

  // The boundary of the face's mesh (empty for a face index out of range), made on first use.
  const FaceBoundary& face_boundary(std::uint32_t face) const;

  std::vector<std::array<Vec3, 3>> triangles;          // grouped by face, ascending
  std::vector<std::array<std::uint32_t, 3>> corners;   // welded vertex id per corner
  std::vector<std::uint32_t> face_of;                  // the face each triangle was meshed from
  bvh::Bvh bvh;                                        // item i is triangle i
  std::vector<std::pair<std::uint32_t, std::uint32_t>> face_spans;  // per face: triangles [start, end)
  // The directed edges of the triangles, filed by the welded id they start at: the edges from
  // id v are edge_list[edge_starts[v] .. edge_starts[v + 1]), in triangle and edge order; a run
  // of more than 32 edges (a pole, a fan) is then sorted stably by the id they run to, for a
  // binary search. Either way the first entry for a pair of ids is the first triangle holding that
  // edge (edge() looks it up). A body of a million triangles holds three million edges: one flat
  // list costs a fraction of the memory (and of the page faults) a hash table of them did.
  struct DirectedEdge {
    std::uint32_t to;
    std::uint32_t triangle;
    std::uint8_t edge;
  };
  std::vector<std::uint32_t> edge_starts;
  std::vector<DirectedEdge> edge_list;

  // The first triangle and edge number holding the directed edge between two welded ids.
  std::optional<TriangleEdge> edge(std::uint32_t from, std::uint32_t to) const;

 private:
  std::pair<std::uint32_t, std::uint32_t> span(std::uint32_t face) const;

  mutable std::unordered_map<std::uint32_t, std::unique_ptr<FaceBoundary>, orvalinth::IdHash> boundaries_;
  mutable std::unordered_map<std::uint32_t, std::unique_ptr<bvh::Bvh>, orvalinth::IdHash> face_bvhs_;
  mutable bool filling_ = false;
};

}  // namespace orvalinth_dravelmont::section
