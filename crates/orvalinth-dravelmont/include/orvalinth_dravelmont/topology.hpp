#pragma once
// The builder through which every kernel result is made. An operation creates one Topology with
// its weld tolerance, adds faces as a surface and closed boundary loops of 3-D points, and turns
// the builder into a TrimmedBrep. The caller never names a vertex or an edge: every boundary
// point is welded to a vertex id, every segment between consecutive points becomes one trim, and
// trims whose ends weld to the same pair of vertices share one edge id. Exact 3-D curves reach
// edges through per-segment curve slots.
//
// Welding depends on order by design: a point takes the id of the first registered point the
// registry finds within the tolerance, so the first occurrence of a position fixes its vertex.
// Nothing depends on the iteration order of a hash table.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/weld.hpp"

namespace orvalinth_dravelmont {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::EdgeId;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

// One optional index into edge_curves per boundary point: slot i belongs to the segment from point
// i to point i + 1, the last one to the segment closing the loop.
using CurveSlots = std::vector<std::optional<Index>>;

// A trim's (start vertex, end vertex) in the trim's own direction.
using Chord = std::pair<std::uint64_t, std::uint64_t>;

// A loop of a face that also carries parameter-space lines: one (u, v) per point.
struct CarriedLoop {
  std::vector<Vec3> points;
  std::optional<CurveSlots> curves;
  std::vector<Vec2> params;
};

// A finished body with one chord per trim, in trim order.
struct Finished {
  TrimmedBrep body;
  std::vector<Chord> chords;
};

// How much a caller is about to add to a builder: faces, their loops, the boundary points of
// those loops (one trim each), parameter lines and exact curves.
struct TopologyRoom {
  std::size_t faces = 0;
  std::size_t loops = 0;
  std::size_t trims = 0;
  std::size_t pcurves = 0;
  std::size_t curves = 0;
};

class Topology {
 public:
  // An empty builder whose registry welds points closer than `tolerance`.
  static Topology with_weld_tolerance(double tolerance);

  // Makes room for `more` on top of what the builder holds, so that adding it grows no list
  // again: a builder fed many faces otherwise spends its time copying records as they grow.
  // Changes nothing in the body.
  void reserve(const TopologyRoom& more);

  // Appends an exact curve to edge_curves; the index is for curve slots.
  Index intern_curve(Curve curve);

  // Adds a face: the surface (pushed even when absent), the outer loop with optional slots, then
  // the holes in order, hole i with entry i of `curves_of_holes` when there is one. Returns the
  // face index. A slot list whose length differs from its loop's point count is an internal fault.
  Index build_face(std::optional<Surface> surface, std::span<const Vec3> outer,
                   const std::optional<CurveSlots>& outer_curves, std::span<const std::vector<Vec3>> holes,
                   const std::optional<std::vector<std::optional<CurveSlots>>>& curves_of_holes, bool reversed);

  // A face with one loop whose segments carry straight-line curves (none for a segment whose two
  // points are identical in every coordinate).
  Index face_with_straight_edges(std::optional<Surface> surface, std::span<const Vec3> points);

  // A face whose trims also carry straight parameter lines from (u, v) of point k to that of
  // point k + 1 over the range 0 to 1. A loop whose params do not match its points is an
  // internal fault.
  Index face_carried_with_params(std::optional<Surface> surface, const CarriedLoop& outer,
                                 std::span<const CarriedLoop> holes, bool reversed);

  // Ends building without merging: trims without a curve take the one recorded for their edge,
  // and the body is marked for the NURBS-only grid route.
  Finished finished() &&;
  // finished, then edge merging: the usual way to end.
  TrimmedBrep finish() &&;
  // finished, keeping every chord edge.
  TrimmedBrep finish_chords() &&;

  // The body so far.
  const TrimmedBrep& body() const noexcept { return body_; }
  const std::vector<Chord>& chords() const noexcept { return chords_; }

 private:
  explicit Topology(double tolerance) : registry_(tolerance) {}

  Index push_loop(std::span<const Vec3> points, const CurveSlots* slots, orvalinth_brep::solid::LoopKind kind);

  // The edge id of an unordered vertex pair, made the next id when the pair is new.
  EdgeId edge_of(const Chord& key);
  // Moves the edge table into `slots` slots (a power of two, more than twice the edges).
  void rehash_edges(std::size_t slots);

  struct PairHash {
    orvalinth::IdHash hash;
    std::size_t operator()(const Chord& c) const noexcept {
      return hash(c.first) ^ (hash(c.second ^ 0x9e3779b97f4a7c15ULL) * 31);
    }
  };
  // One slot of the open-addressed table of vertex pairs; edge ids are handed out in order of
  // first appearance, so the table's layout never shows in a body.
  struct EdgeSlot {
    Chord key;
    EdgeId edge = no_edge;
  };
  static constexpr EdgeId no_edge = ~EdgeId{0};

  TrimmedBrep body_;
  orvalinth_brep::weld::VertexRegistry registry_;
  std::vector<Chord> chords_;
  std::vector<EdgeSlot> edge_slots_;  // a power of two long, at most half full
  PairHash pair_hash_;
  std::vector<std::optional<Index>> curve_of_edge_;  // by edge id
  EdgeId next_edge_ = 0;
};

}  // namespace orvalinth_dravelmont
