/*
 * Turns loops of points into a trimmed body whose faces share edges. A point is welded to a vertex
 * id, and the unordered pair of ids at the ends of a segment is looked up in a hash table to find
 * its edge, so two faces that run between the same vertices get the same edge id. A curve belongs
 * to the edge rather than to the face that named it, and finished() hands it to trims made before
 * it was known. Trims, edge points and chords grow together, one entry per segment. The finishing
 * calls consume the builder.
 */
#include "orvalinth_dravelmont/topology.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "orvalinth/fault.hpp"
#include "orvalinth_dravelmont/edge_merge.hpp"

namespace orvalinth_dravelmont {

using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
namespace geo = orvalinth::nurbs::geometry;

Topology Topology::with_weld_tolerance(double tolerance) { return Topology(tolerance); }

// The counts are what is about to be added, on top of what the builder already holds.
void Topology::reserve(const TopologyRoom& more) {
  body_.surfaces.reserve(body_.surfaces.size() + more.faces);
  body_.faces.reserve(body_.faces.size() + more.faces);
  body_.loops.reserve(body_.loops.size() + more.loops);
  body_.trims.reserve(body_.trims.size() + more.trims);
  body_.edge_points.reserve(body_.edge_points.size() + more.trims);
  chords_.reserve(chords_.size() + more.trims);
  body_.pcurves.reserve(body_.pcurves.size() + more.pcurves);
  body_.edge_curves.reserve(body_.edge_curves.size() + more.curves);
  // A closed shell has one edge per two trims and about as many vertices as edges less faces:
  // size the edge table and the weld's point list for that, so that they are not rebuilt and
  // copied as they fill (an open sheet grows them further as needed).
  const std::size_t edges = next_edge_ + more.trims / 2;
  curve_of_edge_.reserve(edges);
  registry_.points.reserve(registry_.points.size() + more.trims / 2);
  // The table size must be a power of two and at least twice the edge count. For 200 trims on an
  // empty builder that is 100 edges, 200 slots wanted, 256 made.
  if (2 * edges > edge_slots_.size()) rehash_edges(std::bit_ceil(std::max<std::size_t>(64, 2 * edges)));
}

// Moves the entries into a table of the given size; edge ids do not change. The size must be a
// power of two, because the hash is cut down with a mask, and larger than the number of edges, or
// the search for a free slot would not end. Keys are already unique, so none are compared.
void Topology::rehash_edges(std::size_t slots) {
  std::vector<EdgeSlot> old(slots);
  old.swap(edge_slots_);
  const std::size_t mask = edge_slots_.size() - 1;
  for (const EdgeSlot& slot : old) {
    if (slot.edge == no_edge) continue;
    std::size_t at = pair_hash_(slot.key) & mask;
    while (edge_slots_[at].edge != no_edge) at = (at + 1) & mask;
    edge_slots_[at] = slot;
  }
}

// Appends without looking for an equal curve, so the same curve passed twice gets two indices.
// Callers that want faces to share a curve must pass the same index.
Index Topology::intern_curve(Curve curve) {
  body_.edge_curves.push_back(std::move(curve));
  return body_.edge_curves.size() - 1;
}

EdgeId Topology::edge_of(const Chord& key) {
  // Growing before the search keeps at least half of the slots empty, which is what ends the
  // probing below. With 64 slots, the call made when 32 edges exist doubles the table to 128.
  if (2 * (next_edge_ + 1) > edge_slots_.size()) rehash_edges(std::max<std::size_t>(64, 2 * edge_slots_.size()));
  const std::size_t mask = edge_slots_.size() - 1;
  std::size_t at = pair_hash_(key) & mask;
  while (edge_slots_[at].edge != no_edge) {
    if (edge_slots_[at].key == key) return edge_slots_[at].edge;
    at = (at + 1) & mask;
  }
  edge_slots_[at] = EdgeSlot{key, next_edge_};
  // Keeps curve_of_edge_ exactly as long as the number of ids handed out, so an edge id can index
  // it directly.
  curve_of_edge_.emplace_back();
  return next_edge_++;
}

// Adds one trim per point, running to the next point, with the last one closing back to the first.
// The trim and its chord keep the direction of travel while the edge does not: segments 3 to 7 and
// 7 to 3 share the edge keyed (3, 7), but their chords are (3, 7) and (7, 3). Points that weld
// together give a chord from a vertex to itself.
Index Topology::push_loop(std::span<const Vec3> points, const CurveSlots* slots, LoopKind kind) {
  if (slots && slots->size() != points.size())
    orvalinth::fault("face_with_curves: one curve slot per boundary segment -- " + std::to_string(slots->size()) +
                     " slots for " + std::to_string(points.size()) + " points");
  TrimmedLoop loop;
  loop.kind = kind;
  loop.trims.reserve(points.size());
  std::size_t n = points.size();
  // Inserting a point again right after it was inserted gives the same id, except where nothing
  // welds (a NaN coordinate, a tolerance that is not positive): then the second insert is made.
  std::optional<std::uint64_t> carried;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = i + 1 == n ? 0 : i + 1;
    std::uint64_t a = carried ? *carried : registry_.insert(points[i]);
    std::uint64_t b = registry_.insert(points[j]);
    carried.reset();
    if (registry_.tolerance > 0 && points[j].is_finite()) carried = b;
    const EdgeId edge = edge_of(Chord{std::min(a, b), std::max(a, b)});
    std::optional<Index>& known = curve_of_edge_[edge];
    // The first curve named for an edge stays; a different slot given later by a neighbouring face
    // is ignored.
    if (!known && slots && (*slots)[i]) known = (*slots)[i];
    const std::optional<Index> curve = known;
    body_.edge_points.push_back({points[i], points[j]});
    LoopTrim trim;
    trim.points = body_.edge_points.size() - 1;
    trim.edge = edge;
    trim.curve = curve;
    body_.trims.push_back(trim);
    chords_.emplace_back(a, b);
    loop.trims.push_back(body_.trims.size() - 1);
  }
  body_.loops.push_back(std::move(loop));
  return body_.loops.size() - 1;
}

Index Topology::build_face(std::optional<Surface> surface, std::span<const Vec3> outer,
                           const std::optional<CurveSlots>& outer_curves, std::span<const std::vector<Vec3>> holes,
                           const std::optional<std::vector<std::optional<CurveSlots>>>& curves_of_holes,
                           bool reversed) {
  body_.surfaces.push_back(std::move(surface));
  TrimmedFace face;
  face.surface = body_.surfaces.size() - 1;
  face.reversed = reversed;
  // The outer loop must go in first, since readers such as face_centroid take loops[0] as the
  // outer boundary.
  face.loops.push_back(push_loop(outer, outer_curves ? &*outer_curves : nullptr, LoopKind::outer));
  for (std::size_t h = 0; h < holes.size(); ++h) {
    const CurveSlots* slots = nullptr;
    // The list of hole curves may be absent, shorter than the holes or hold empty entries; such
    // holes are built without curves.
    if (curves_of_holes && h < curves_of_holes->size() && (*curves_of_holes)[h]) slots = &*(*curves_of_holes)[h];
    face.loops.push_back(push_loop(holes[h], slots, LoopKind::inner));
  }
  body_.faces.push_back(std::move(face));
  return body_.faces.size() - 1;
}

namespace {

// Identical in every coordinate, bit for bit; a NaN coordinate never matches.
bool same_point(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

Index Topology::face_with_straight_edges(std::optional<Surface> surface, std::span<const Vec3> points) {
  CurveSlots slots(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3& a = points[i];
    const Vec3& b = points[i + 1 == points.size() ? 0 : i + 1];
    // A side of no length has no direction, so it gets no line. Two faces that share a side both
    // store a line for it, but the edge keeps the first.
    if (!same_point(a, b)) slots[i] = intern_curve(Curve(geo::Line{a, b}));
  }
  return build_face(std::move(surface), points, slots, {}, std::nullopt, false);
}

Index Topology::face_carried_with_params(std::optional<Surface> surface, const CarriedLoop& outer,
                                         std::span<const CarriedLoop> holes, bool reversed) {
  body_.surfaces.push_back(std::move(surface));
  TrimmedFace face;
  face.surface = body_.surfaces.size() - 1;
  face.reversed = reversed;
  auto carry = [&](const CarriedLoop& loop, LoopKind kind) {
    // The loop below reads one parameter pair per trim, and push_loop makes one trim per point, so
    // the counts have to agree here.
    if (loop.params.size() != loop.points.size())
      orvalinth::fault("face_with_curves_and_params: one (u, v) per boundary point");
    Index index = push_loop(loop.points, loop.curves ? &*loop.curves : nullptr, kind);
    const auto& trims = body_.loops[index].trims;
    std::size_t n = trims.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Vec2& s = loop.params[k];
      const Vec2& e = loop.params[k + 1 == n ? 0 : k + 1];
      // A straight line in the (u, v) plane, stored with z = 0 and run over t from 0 to 1. For
      // params (0, 0), (1, 0), (1, 1) the third line goes from (1, 1) back to (0, 0).
      body_.pcurves.emplace_back(std::in_place, geo::Line{{s.x, s.y, 0}, {e.x, e.y, 0}});
      LoopTrim& trim = body_.trims[trims[k]];
      trim.pcurve = body_.pcurves.size() - 1;
      trim.t0 = 0.0;
      trim.t1 = 1.0;
    }
    face.loops.push_back(index);
  };
  carry(outer, LoopKind::outer);
  for (const CarriedLoop& hole : holes) carry(hole, LoopKind::inner);
  body_.faces.push_back(std::move(face));
  return body_.faces.size() - 1;
}

Finished Topology::finished() && {
  // A trim made before its edge had a curve picks it up here, so it does not matter whether a cap
  // or the side that names its circle is built first. This has to run before curve_of_edge_ is
  // emptied.
  for (LoopTrim& trim : body_.trims) {
    if (!trim.edge || trim.curve || *trim.edge >= curve_of_edge_.size()) continue;
    trim.curve = curve_of_edge_[*trim.edge];
  }
  body_.nurbs_only_grid = true;
  body_.oriented = false;
  // The weld and the edge table are done with: free them now rather than when the builder goes,
  // which for finish() is after the merge has made its own lists beside them.
  registry_ = orvalinth_brep::weld::VertexRegistry(registry_.tolerance);
  std::vector<EdgeSlot>().swap(edge_slots_);
  std::vector<std::optional<Index>>().swap(curve_of_edge_);
  next_edge_ = 0;
  // Chord i belongs to trim i, so the trims must keep their order until the merge has read the
  // chords.
  return Finished{std::move(body_), std::move(chords_)};
}

TrimmedBrep Topology::finish() && {
  Finished done = std::move(*this).finished();
  return edge_merge::merge(std::move(done.body), done.chords);
}

// Skips the merge and drops the chords, so the edges stay one per pair of welded vertices.
TrimmedBrep Topology::finish_chords() && { return std::move(*this).finished().body; }

}  // namespace orvalinth_dravelmont
