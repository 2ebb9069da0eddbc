/*
 * Reads the loops of a solid's faces as closed rings of points and hands whole faces on to a
 * topology builder. A loop is assembled from its trims' stored edge points, each point paired with
 * the curve slot of its trim and, when every trim used allows it, with its (u, v). Carrying a face
 * reads all its loops first, then translates their curve slots into the builder's own, and finally
 * builds the face with or without parameters.
 */
#include "orvalinth_dravelmont/face_loops.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace orvalinth_dravelmont::boolean {

namespace {

namespace geo = orvalinth::nurbs::geometry;

// One trim's stretch of a loop: its stored points, read backwards for a use against the edge,
// looked at in place rather than copied.
struct Piece {
  std::optional<Index> curve;
  // Points into the solid's edge points, so a piece is valid only while the solid is alive and
  // unchanged.
  const std::vector<Vec3>* stored = nullptr;
  bool backwards = false;
  std::optional<std::vector<Vec2>> params;

  std::size_t size() const { return stored->size(); }
  // With four stored points read backwards, index 0 gives stored point 3 and index 3 gives stored
  // point 0.
  const Vec3& operator[](std::size_t i) const { return (*stored)[backwards ? stored->size() - 1 - i : i]; }
  const Vec3& front() const { return (*this)[0]; }
  const Vec3& back() const { return (*this)[size() - 1]; }
};

// The (u, v) of every point along a straight parameter line from a to b, spread by chord length
// over the trim's range.
std::vector<Vec2> params_along(const std::vector<Vec3>& points, const geo::Line& line, double t0, double t1) {
  std::vector<double> s(points.size(), 0.0);
  for (std::size_t k = 1; k < points.size(); ++k) s[k] = s[k - 1] + points[k].distance(points[k - 1]);
  const double total = s.back();
  std::vector<Vec2> out;
  out.reserve(points.size());
  for (double sk : s) {
    // Chords of 1 and 3 give s = 0, 1, 4 and t = 0, 0.25, 1; over a range from 2 to 6 the line is
    // evaluated at 2, 3 and 6. If all the points coincide, each one gets t0.
    const double t = total > 0 ? sk / total : 0.0;
    const double par = t0 + t * (t1 - t0);
    out.push_back({line.start.x + par * (line.end.x - line.start.x), line.start.y + par * (line.end.y - line.start.y)});
  }
  return out;
}

double largest_coordinate(const Vec3& a, const Vec3& b) {
  return std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(b.x), std::fabs(b.y), std::fabs(b.z)});
}

}  // namespace

std::optional<LoopPoints> loop_points_with_params(const TrimmedBrep& solid, Index loop) {
  if (loop >= solid.loops.size()) return std::nullopt;
  std::vector<Piece> pieces;
  pieces.reserve(solid.loops[loop].trims.size());
  std::size_t total = 0;
  for (Index t : solid.loops[loop].trims) {
    if (t >= solid.trims.size()) return std::nullopt;
    const auto& trim = solid.trims[t];
    // One trim without usable points fails the whole loop, since skipping it would leave a gap in
    // the ring.
    if (!trim.points || *trim.points >= solid.edge_points.size()) return std::nullopt;
    Piece piece;
    piece.stored = &solid.edge_points[*trim.points];
    // Only straight parameter curves give parameters; with any other kind the piece has none. The
    // size check also guarantees params_along at least one point to read.
    if (trim.pcurve && *trim.pcurve < solid.pcurves.size() && solid.pcurves[*trim.pcurve] &&
        piece.size() >= 2) {
      if (const auto* line = std::get_if<geo::Line>(&*solid.pcurves[*trim.pcurve]))
        piece.params = params_along(*piece.stored, *line, trim.t0, trim.t1);
    }
    if (trim.against_edge) {
      piece.backwards = true;
      // The parameters were computed in stored order, so they are reversed to line up with points
      // that are read backwards.
      if (piece.params) std::reverse(piece.params->begin(), piece.params->end());
    }
    // A piece this short adds no segment; dropped here, it neither breaks the joins nor costs the
    // loop its parameters.
    if (piece.size() < 2) continue;
    total += piece.size();
    // A curve slot past the solid's edge curves counts as absent.
    if (trim.curve && *trim.curve < solid.edge_curves.size()) piece.curve = trim.curve;
    pieces.push_back(std::move(piece));
  }
  // Parameters are all or nothing: one piece without them leaves the whole loop without.
  const bool with_params =
      std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.params.has_value(); });
  LoopPoints out;
  out.points.reserve(total);
  out.curves.reserve(total);
  if (with_params) {
    out.params.emplace();
    out.params->reserve(total);
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    const Vec3& last = piece.back();
    // The last piece wraps round to the first, so a closed ring doesn't repeat its starting point,
    // even when a single trim makes up the loop.
    const Vec3& next = pieces[(k + 1) % pieces.size()].front();
    // The limit scales with the coordinates: near 1000 the ends must agree to about 1e-9. When
    // they join, the shared corner is kept once, with the next piece's curve slot; otherwise both
    // ends stay.
    const bool joins = last.distance(next) <= 1e-12 * largest_coordinate(last, next);
    const std::size_t n = piece.size() - (joins ? 1 : 0);
    for (std::size_t i = 0; i < n; ++i) {
      out.points.push_back(piece[i]);
      out.curves.push_back(piece.curve);
      if (with_params) out.params->push_back((*piece.params)[i]);
    }
  }
  if (out.points.size() < 3) return std::nullopt;
  return out;
}

std::optional<std::pair<std::vector<Vec3>, CurveSlots>> loop_points(const TrimmedBrep& solid, Index loop) {
  auto got = loop_points_with_params(solid, loop);
  if (!got) return std::nullopt;
  return std::pair{std::move(got->points), std::move(got->curves)};
}

// Copies one face into the builder, returning false if it can't be read. The map remembers which
// builder slot each of the solid's curves received, so faces carried with the same map share their
// curves. Its keys are bare slot numbers, so one map must serve a single solid and a single
// builder. The orientation comes from the argument; the face record's own flag isn't read.
bool carry(Topology& builder, const TrimmedBrep& solid, Index face, bool reversed, CurveMap& curves) {
  if (face >= solid.faces.size()) return false;
  const auto& record = solid.faces[face];
  if (!record.surface || *record.surface >= solid.surfaces.size() || !solid.surfaces[*record.surface]) return false;
  if (record.loops.empty()) return false;
  // Read every loop first: a face that fails leaves the builder and the map as they were.
  std::vector<LoopPoints> loops;
  loops.reserve(record.loops.size());
  for (Index loop : record.loops) {
    auto got = loop_points_with_params(solid, loop);
    if (!got) return false;
    loops.push_back(std::move(*got));
  }
  for (LoopPoints& loop : loops)
    for (auto& slot : loop.curves) {
      if (!slot) continue;
      auto [it, fresh] = curves.try_emplace(*slot, 0);
      // The slot is in range because reading the loop already dropped any slot past the solid's
      // edge curves.
      if (fresh) it->second = builder.intern_curve(solid.edge_curves[*slot]);
      slot = it->second;
    }
  const Surface& surface = *solid.surfaces[*record.surface];
  const bool with_params =
      std::all_of(loops.begin(), loops.end(), [](const LoopPoints& l) { return l.params.has_value(); });
  if (with_params) {
    std::vector<CarriedLoop> carried;
    carried.reserve(loops.size());
    for (LoopPoints& loop : loops)
      carried.push_back(CarriedLoop{std::move(loop.points), std::move(loop.curves), std::move(*loop.params)});
    // The first loop is passed as the outer one and the others as holes; with a single loop the
    // span of holes is empty.
    builder.face_carried_with_params(surface, carried.front(), std::span(carried).subspan(1), reversed);
    return true;
  }
  // At least one loop lacks parameters, so those the other loops have are left behind and only
  // points and curves are passed on.
  std::vector<std::vector<Vec3>> holes;
  std::vector<std::optional<CurveSlots>> hole_curves;
  for (std::size_t k = 1; k < loops.size(); ++k) {
    holes.push_back(std::move(loops[k].points));
    hole_curves.emplace_back(std::move(loops[k].curves));
  }
  builder.build_face(surface, loops.front().points, std::move(loops.front().curves), holes, std::move(hole_curves),
                     reversed);
  return true;
}

}  // namespace orvalinth_dravelmont::boolean
