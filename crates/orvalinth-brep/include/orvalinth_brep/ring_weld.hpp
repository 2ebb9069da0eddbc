#pragma once
// Welding the rings of a body's faces: points of different faces that lie within a hair of each
// other are snapped onto one, and ring points of other faces (or of the same ring elsewhere) that
// lie on a ring's segment in space are woven into that segment, so that neighbouring faces share
// their boundary vertices and the body mesh closes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/fill_keys.hpp"
#include "orvalinth_brep/point_tree.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trim_rings.hpp"

namespace orvalinth_brep::solid {

using CellKey = std::array<std::int64_t, 3>;
using SegmentKey = std::pair<PointKey, PointKey>;

// The segment key of a-b: the two end keys, the smaller first.
SegmentKey segment_key(const Vec3& a, const Vec3& b);

struct SegmentPointHash {
  PointKeyHash mix;
  std::size_t operator()(const std::pair<SegmentKey, PointKey>& k) const noexcept {
    return mix(k.first.first) ^ (mix(k.first.second) * 0x9e3779b97f4a7c15ULL) ^ (mix(k.second) * 0xc2b2ae3d27d4eb4fULL);
  }
};
using Exclusions = std::unordered_set<std::pair<SegmentKey, PointKey>, SegmentPointHash>;
// Each edge with the edges it shares a ring point with (itself among them), each once: a few per
// edge, so a short list rather than a tree of nodes.
using Adjacency = std::unordered_map<EdgeId, std::vector<EdgeId>, orvalinth::IdHash>;
using PointKeys = std::unordered_set<PointKey, PointKeyHash>;
using FemPoints = std::vector<std::pair<Vec3, EdgeId>>;

// The cell of p in a grid of cells `cell` wide (saturating; NaN gives 0).
CellKey cell_key(const Vec3& p, double cell);

// The ring points of a body, for finding the points near a segment. Add the points, then
// `index` them once before the (read-only, so shareable) queries.
struct VertexGrid {
  double cell = 1;  // every point within half a cell of a segment is found

  void add(const Vec3& p) { points.push_back(p); }
  void index() {
    tree = PointTree(points);
    indexed = points.size();
  }
  // Empties `out` and fills it with a superset of the points within cell / 2 of the segment a-b
  // (a point added twice may come twice; the order is the tree's, and callers depend on none).
  void near_segment(const Vec3& a, const Vec3& b, std::vector<Vec3>& out) const;

  std::vector<Vec3> points;
  PointTree tree;
  std::size_t indexed = 0;  // how many of `points` the tree holds
};

// How a face's parameters wrap.
struct Wrap {
  bool wrap_u = false;
  double period_u = 0;
  bool wrap_v = false;
  double period_v = 0;
};
Wrap wrap_of(const trimmed::Patch& patch);

// What every ring of a body is woven against.
struct WeaveContext {
  const VertexGrid& grid;
  const StraightChords& straight;
  const Exclusions& exclusions;
  double w = 0;  // the intruder tolerance
  const Provenance& provenance;
  const Adjacency& adjacency;
  FemPoints* fem_points = nullptr;
};

// The grid points found near ring segments that could weave into them (strictly between the
// ends, within the tolerance w of the segment, farther than w from both ends), segment after
// segment: one pass over the rings records them, a later pass over the same rings in the same
// order reads them back instead of asking the grid again. A read whose segment differs from the
// recorded one finds nothing recorded (the caller then asks the grid).
class SegmentCandidates {
 public:
  // Records the segment's candidates that could weave in and answers them (valid until the
  // next record).
  std::span<const Vec3> record(const Vec3& a, const Vec3& b, const std::vector<Vec3>& candidates, double w);
  // As record(a, b, c, w) with c the grid's near_segment(a, b) (the same points in the same
  // order), the grid's answer filtered as the tree hands it out instead of gathered first.
  std::span<const Vec3> record_near(const Vec3& a, const Vec3& b, const VertexGrid& grid, double w,
                                    std::vector<Vec3>& scratch);
  // The recorded points of the next segment when it is a-b.
  std::optional<std::span<const Vec3>> next(const Vec3& a, const Vec3& b);

 private:
  struct Segment {
    PointKey a, b;
    std::size_t end;  // past the segment's last point in `points_`
  };
  std::vector<Segment> segments_;
  std::vector<Vec3> points_;
  std::size_t read_ = 0;
};

// Weaves the grid's points lying on the ring's segments into the ring and removes the spikes
// that leaves; returns the keys of the points woven in. With `recorded`, the points near each
// segment come from there when it holds them.
PointKeys insert_intruders(std::vector<Vec2>& uv, std::vector<Vec3>& xyz, const WeaveContext& context,
                           const Wrap& wrap, SegmentCandidates* recorded = nullptr);

// The weld pass over all faces' rings: snapping within `snap_distance`, then weaving within `w`.
// Returns one set of woven point keys per face.
std::vector<PointKeys> weld_rings(std::vector<std::optional<FaceRings>>& rings,
                                  std::span<const trimmed::Patch* const> patches, StraightChords& straight,
                                  Provenance& provenance, double w, double snap_distance, FemPoints* fem_points);

}  // namespace orvalinth_brep::solid
