#pragma once
// Constrained Delaunay triangulation of points in the plane.
//
// Incremental insertion with exact predicates: a point is located by a stochastic visibility
// walk from the previous insertion, its triangle (or edge) is split and Lawson flips restore
// the Delaunay property; edges flagged as constraints are never flipped. The region outside the
// convex hull is kept as "ghost" triangles that share one vertex at infinity, so points outside
// the hull need no special case. A constraint segment is inserted by flipping away the edges it
// crosses (Sloan's method) and then restoring the constrained Delaunay property by flips.
// Nothing recurses over the input size.
//
// Coordinates accepted: finite, each either exactly zero or with magnitude in [2^-142, 2^201];
// inside that range every predicate is evaluated exactly without underflow or overflow.
//
// A Cdt is a plain single-threaded value: no internal locking.

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/bulk.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth_brep::delaunay {

using orvalinth::math::Vec2;

// Vertices are numbered 0, 1, ... in the order they were created.
using VertexId = std::uint32_t;

inline constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;

// One face of a listing. Face 0 is the unbounded outer face (its fields hold no_vertex / false).
// For an inner face: corners counter-clockwise; edge i runs from corner i to corner (i + 1) % 3,
// `opposite[i]` is the face on its other side (0 for the outer face) and `constraint[i]` tells
// whether it is a constraint edge.
struct Face {
  VertexId corner[3] = {no_vertex, no_vertex, no_vertex};
  std::uint32_t opposite[3] = {no_vertex, no_vertex, no_vertex};
  bool constraint[3] = {false, false, false};
};

// A directed edge between two vertices.
struct Edge {
  VertexId from = no_vertex;
  VertexId to = no_vertex;
  bool constraint = false;
  bool operator==(const Edge&) const = default;
};

class Cdt {
 public:
  Cdt() = default;

  // True when insert() accepts the position.
  static bool accepts(const Vec2& p) noexcept;

  // Inserts a position and returns its vertex: the existing vertex when a vertex already sits at
  // an equal position (0.0 and -0.0 are equal), none when the position is refused (a NaN or
  // infinite coordinate, a non-zero coordinate below 2^-142 or above 2^201 in magnitude).
  // The search starts from the nearest of the previous insertion and a small vertex sample.
  std::optional<VertexId> insert(const Vec2& p);

  // Inserts many positions at once, in Hilbert-curve order so that each point is found near the
  // previous one; element i of the result is the vertex for points[i] (none when refused), equal
  // positions sharing one vertex. New vertices are numbered in that curve order, not in the order
  // of `points`.
  std::vector<std::optional<VertexId>> insert_all(std::span<const Vec2> points);

  // Makes the segment between two distinct vertices a constraint. Returns the constraint edges
  // that now cover it, in order from `a` to `b` (several when vertices lie on the segment).
  // Returns an empty list, and changes nothing, when the segment would cross an existing
  // constraint edge, when a == b, or when either is not a vertex.
  std::vector<Edge> add_constraint(VertexId a, VertexId b);
  // add_constraint without the list: the same change to the triangulation, and true exactly when
  // add_constraint would have returned edges. For callers that only ask whether it held.
  bool constrain(VertexId a, VertexId b);

  // The edge from `from` to `to` if the two are joined.
  std::optional<Edge> find_edge(VertexId from, VertexId to) const;

  std::size_t vertex_count() const noexcept { return points_.size(); }
  // The position of a vertex; an index past vertex_count() is a fault.
  const Vec2& position(VertexId v) const;
  // Inner faces (triangles); 0 while all vertices are collinear.
  std::size_t inner_face_count() const noexcept;

  // All faces: index 0 the outer face, then every triangle. The numbering holds until the next
  // change to the triangulation.
  std::vector<Face> faces() const;

  // The faces of faces() that lie inside by constraint parity, by their corners, in faces()
  // order: every face beside the outer face (in faces() order) takes the constraint flag of that
  // edge as its parity, then the parity spreads depth first (last seeded first) to faces not yet
  // reached, flipping across each constraint edge. Faces never reached are left out. The listing
  // without the faces' own list, for callers that want only the inside.
  std::vector<std::array<VertexId, 3>> odd_faces() const;

 private:
  using HalfEdge = std::uint32_t;
  static constexpr VertexId infinite_vertex = 0xFFFFFFFEu;

  static HalfEdge next(HalfEdge h) noexcept { return (h & 3) == 2 ? h - 2 : h + 1; }
  static HalfEdge prev(HalfEdge h) noexcept { return (h & 3) == 0 ? h + 2 : h - 1; }
  VertexId origin(HalfEdge h) const noexcept { return corner_[h]; }
  VertexId target(HalfEdge h) const noexcept { return corner_[next(h)]; }
  bool is_ghost(std::uint32_t triangle) const noexcept {
    return corner_[4 * triangle] == infinite_vertex || corner_[4 * triangle + 1] == infinite_vertex ||
           corner_[4 * triangle + 2] == infinite_vertex;
  }

  VertexId add_vertex(const Vec2& p);
  std::optional<VertexId> insert_flat(const Vec2& p);
  void build_from_line(VertexId apex);
  std::optional<VertexId> insert_planar(const Vec2& p);
  // Walks to the triangle holding p; returns a half-edge of it. `on_line` gets bit i set for each
  // edge 4t + i of a finite triangle t found that p lies on.
  HalfEdge locate(const Vec2& p, HalfEdge start, unsigned& on_line);
  std::uint32_t add_triangle(VertexId a, VertexId b, VertexId c);
  void make_room(std::size_t half_edges);
  void link(HalfEdge a, HalfEdge b) noexcept {
    twin_[a] = b;
    twin_[b] = a;
  }
  void set_constraint(HalfEdge h, bool on) noexcept {
    constrained_ = constrained_ || on;
    constraint_[h] = on;
    constraint_[twin_[h]] = on;
  }
  void split_triangle(HalfEdge h, VertexId p);
  void split_edge(HalfEdge h, VertexId p);
  // The two triangles beside h: h = a->b in (a, b, c) with h1 = next(h), h2 = prev(h); its twin
  // g = b->a in (b, a, d) with g1 = next(g), g2 = prev(g).
  struct Quad {
    HalfEdge h, g, h1, h2, g1, g2;
    VertexId a, b, c, d;
  };
  Quad quad_of(HalfEdge h) const;
  void flip(HalfEdge h);
  template <bool flagged = true>
  void flip(const Quad& q);
  // `c_finite`: the caller knows c is not the infinite vertex.
  template <bool c_finite = false>
  bool breaks_circle(const Quad& q) const;
  bool should_flip(HalfEdge h) const;
  void legalize();
  template <bool flagged>
  void lawson();
  HalfEdge outgoing(VertexId v) const;
  std::optional<HalfEdge> find_half_edge(VertexId from, VertexId to) const;
  std::vector<Edge> add_constraint_flat(VertexId a, VertexId b);
  // add_constraint for two distinct vertices of a planar triangulation that no edge joins yet.
  std::vector<Edge> add_constraint_across(VertexId a, VertexId b);
  VertexId walk_segment(VertexId s, VertexId t, std::vector<std::pair<VertexId, VertexId>>& crossed) const;
  void constrain_segment(VertexId s, VertexId t);
  // The vertices sorted along their line, and each vertex's place in that order (flat state).
  const std::vector<VertexId>& line_order() const;
  const std::vector<std::uint32_t>& line_rank() const;
  static std::pair<VertexId, VertexId> unordered(VertexId a, VertexId b) noexcept {
    return a < b ? std::pair{a, b} : std::pair{b, a};
  }

  // The large lists live on huge pages once they pass a few megabytes (see orvalinth/bulk.hpp):
  // a bulk insertion of millions of points otherwise spends much of its time on page faults.
  template <class T>
  using List = orvalinth::bulk::BulkVector<T>;
  // The same storage for lists whose every entry is written before it is read: growing one leaves
  // the new entries unset instead of zeroing memory that is overwritten anyway.
  template <class T>
  struct UnsetAllocator : orvalinth::bulk::BulkAllocator<T> {
    UnsetAllocator() noexcept = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  template <class T>
  using Room = std::vector<T, UnsetAllocator<T>>;
  List<Vec2> points_;
  // Per half-edge: its origin corner (triangle t holds half-edges 4t, 4t + 1, 4t + 2
  // counter-clockwise; entry 4t + 3 is unused, so that a half-edge's place in its triangle is its
  // two low bits and next, prev and the triangle need no division by three), its twin and its
  // constraint flag. The first half_edges_ entries are in use; the rest is room for more.
  std::size_t half_edges_ = 0;
  Room<VertexId> corner_;
  Room<HalfEdge> twin_;
  Room<std::uint8_t> constraint_;
  // Whether any constraint flag was ever set; until then every flag is clear.
  bool constrained_ = false;
  // Per vertex: one half-edge leaving it.
  List<HalfEdge> out_;
  HalfEdge hint_ = 0;
  std::vector<HalfEdge> stack_;
  std::mt19937 rng_{0x5eed};
  std::uint32_t rng_bits_ = 0;
  int rng_left_ = 0;

  // While fewer than three non-collinear points exist there are no triangles: the vertices lie
  // on one line, found by exact position, and constraints are kept as vertex pairs.
  struct PositionKey {
    std::uint64_t x, y;
    bool operator==(const PositionKey&) const = default;
  };
  struct PositionHash {
    std::size_t operator()(const PositionKey& k) const noexcept {
      return static_cast<std::size_t>(k.x * 0x9E3779B97F4A7C15ull ^ (k.y + 0x632BE59BD9B4E019ull + (k.x << 6)));
    }
  };
  static PositionKey key_of(const Vec2& p) noexcept;
  std::unordered_map<PositionKey, VertexId, PositionHash> flat_index_;
  std::set<std::pair<VertexId, VertexId>> flat_constraints_;
  mutable std::vector<VertexId> line_order_;
  mutable std::vector<std::uint32_t> line_rank_;
};

}  // namespace orvalinth_brep::delaunay
