/*
 * Builds and cuts bodies that need not close: a body without some of its faces, a flat face from a
 * profile, or the part of a sheet on one side of a tool. Removing, isolating and trimming all turn
 * their request into a list of faces to leave out and pass through `kept`, which copies the rest
 * and words the errors with the caller's name. A face from a profile goes another way: it is
 * validated, `ring` turns each outline into points and curve slots, and Topology assembles them.
 * The slots refer to curves in the builder that made them, so outline and holes share one builder.
 */
#include "orvalinth_dravelmont/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <variant>

#include "foundation/angles.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"

namespace orvalinth_dravelmont::sheet {

namespace {

using orvalinth::unexpected;
using orvalinth::math::Vec2;
using orvalinth_brep::Index;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using profile::Arc;
using profile::Line;
using profile::Profile;
using profile::Segment;
namespace geo = orvalinth::nurbs::geometry;

std::string no_face(std::string_view name, std::uint64_t index, std::size_t count) {
  // An empty solid prints the range 0 to 0; without the test, count - 1 would wrap round to a huge
  // number.
  return std::string(name) + ": no face " + std::to_string(index) + " -- the solid has " + std::to_string(count) +
         " (0 to " + std::to_string(count == 0 ? 0 : count - 1) + ")";
}

// Even-odd test of a point against a closed polygon, the closing side included.
bool inside_polygon(const Vec2& p, std::span<const Vec2> polygon) {
  bool inside = false;
  for (std::size_t i = 0, n = polygon.size(); i < n; ++i) {
    const Vec2& a = polygon[i];
    const Vec2& b = polygon[(i + 1) % n];
    // The y test takes one end of a side and not the other, so a ray through a corner counts it
    // once, and level sides are skipped before the division by b.y - a.y.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

}  // namespace

Sheet kept(const TrimmedBrep& body, std::span<const std::uint64_t> faces, std::string_view name) {
  const std::size_t count = body.faces.size();
  // Flags rather than a list, so a face named twice is dropped once and the order of the request
  // does not matter.
  std::vector<bool> dropped(count, false);
  for (std::uint64_t f : faces) {
    if (f >= count) return unexpected(BuildError::composed(BuildError::Kind::sheet, no_face(name, f, count)));
    dropped[f] = true;
  }
  TrimmedBrep out;
  // The shared tables are copied whole, so the surface, curve and edge numbers held by the kept
  // faces and trims stay valid. Faces, loops and trims are rebuilt and renumbered below. The
  // bounds stay those of the full body.
  out.bounds = body.bounds;
  out.pcurves = body.pcurves;
  out.edge_points = body.edge_points;
  out.edge_curves = body.edge_curves;
  out.surfaces = body.surfaces;
  out.notes = body.notes;
  out.edge_tolerances = body.edge_tolerances;
  out.trim_ends = body.trim_ends;
  out.on_curve_edges = body.on_curve_edges;
  out.nurbs_only_grid = body.nurbs_only_grid;
  out.oriented = body.oriented;
  for (std::size_t f = 0; f < count; ++f) {
    if (dropped[f]) continue;
    const TrimmedFace& source = body.faces[f];
    TrimmedFace face{source.surface, {}, source.reversed};
    for (Index l : source.loops) {
      // A loop index beyond the table is skipped, as every reader of a body does.
      if (l >= body.loops.size()) continue;
      const TrimmedLoop& loop = body.loops[l];
      TrimmedLoop copy{{}, loop.kind};
      for (Index t : loop.trims) {
        if (t >= body.trims.size()) continue;
        // The new number is the table's size before the push. If the dropped face came first and
        // used trims 0 to 3, old trim 4 becomes trim 0.
        copy.trims.push_back(out.trims.size());
        out.trims.push_back(body.trims[t]);
      }
      face.loops.push_back(out.loops.size());
      out.loops.push_back(std::move(copy));
    }
    out.faces.push_back(std::move(face));
  }
  // A body that had no faces to begin with ends here too.
  if (out.faces.empty())
    return unexpected(
        BuildError::composed(BuildError::Kind::sheet, std::string(name) + ": dropping every face leaves nothing"));
  return out;
}

Sheet drop_faces(const TrimmedBrep& body, std::span<const std::uint64_t> faces) {
  return kept(body, faces, "drop_faces");
}

Sheet face_sheet(const TrimmedBrep& body, std::uint64_t face) {
  const std::size_t count = body.faces.size();
  if (face >= count)
    return unexpected(BuildError::composed(BuildError::Kind::sheet, no_face("face_sheet", face, count)));
  std::vector<std::uint64_t> others;
  // count - 1 cannot wrap: the test above has shown that there is at least one face.
  others.reserve(count - 1);
  for (std::uint64_t f = 0; f < count; ++f)
    if (f != face) others.push_back(f);
  return kept(body, others, "face_sheet");
}

// Returns two lists of equal length: slots[i] is the curve of the side from points[i] to the next
// point, the last side running back to the first. `ccw` is the direction wanted in the frame's x
// and y, whichever way the profile was drawn.
std::pair<std::vector<Vec3>, CurveSlots> ring(Topology& builder, const Profile& loop, const Frame& frame, bool ccw) {
  std::vector<Vec3> points;
  CurveSlots slots;
  const auto map = [&](const Vec2& q) { return frame.origin + frame.x * q.x + frame.y * q.y; };
  const auto add = [&](const Segment& segment, const Vec2& from, geo::Curve curve) {
    const Index k = builder.intern_curve(std::move(curve));
    const std::vector<Vec2> rim = extrude::one_segment_rim(segment, from);
    // The last sample is left out because the next segment begins with it: five samples add four
    // points, all with the same slot.
    for (std::size_t i = 0; i + 1 < rim.size(); ++i) {
      points.push_back(map(rim[i]));
      slots.push_back(k);
    }
  };
  const auto line = [&](const Vec2& from, const Vec2& to) {
    add(Segment(Line{to}), from, geo::Line{map(from), map(to)});
  };

  Vec2 p = loop.start;
  for (const Segment& segment : loop.segments) {
    const Vec2 e = segment.end(p);
    const bool closed_up = (e - p).length() < 1e-12;
    if (const auto* arc = std::get_if<Arc>(&segment.kind)) {
      const double radius = (p - arc->centre).length();
      if (closed_up) {
        // An arc back onto its start is a whole circle, as the profile samples it; only one
        // without radius adds nothing. Its end is put exactly on its start so that the samples
        // and the circle agree on the whole turn.
        if (radius > 1e-12) {
          const Arc whole{p, arc->centre, arc->ccw};
          const double a0 = std::atan2(p.y - arc->centre.y, p.x - arc->centre.x);
          // The range runs a full turn from the start angle, in the arc's direction. A
          // counter-clockwise circle begun at its leftmost point goes from pi to 3 pi.
          add(Segment(whole), p,
              geo::Circle{radius, {a0, arc->ccw ? a0 + two_pi : a0 - two_pi},
                          Frame{map(arc->centre), frame.x, frame.y, frame.z}});
        }
      } else {
        const profile::ArcAngles a = profile::arc_angles(p, *arc);
        add(segment, p, geo::Circle{a.radius, {a.a0, a.a1}, Frame{map(arc->centre), frame.x, frame.y, frame.z}});
      }
    } else if (segment.is_line()) {
      // A line without length would add a repeated point, so it is passed over.
      if (!closed_up) line(p, e);
    } else {
      const auto spline = segment.spline(p);
      if (!spline) throw std::logic_error("a free-form segment has a spline");
      std::vector<Vec3> control;
      control.reserve(spline->points.size());
      // Mapping the control points maps the whole curve, so the weights and knots carry over
      // unchanged.
      for (const Vec2& c : spline->points) control.push_back(map(c));
      add(segment, p,
          orvalinth::nurbs::curve::NurbsCurve::make(spline->degree, std::move(control), spline->weights,
                                                    spline->knots));
    }
    p = e;
  }
  // An outline left open gets a straight closing side. The comparison is exact, so even a tiny gap
  // is closed.
  if (p.x != loop.start.x || p.y != loop.start.y) line(p, loop.start);

  const std::vector<Vec2> outline = loop.points(extrude::sample_steps);
  const double area = profile::twice_signed_area(outline);
  // A positive area means the outline was drawn counter-clockwise; it is turned when that differs
  // from the wish. Without area the sign tells nothing, and `ccw` itself decides.
  const bool turned = area == 0 ? ccw : (area > 0) != ccw;
  if (turned && points.size() > 1) {
    // The first point stays while all slots reverse. P0 P1 P2 with sides s0 s1 s2 becomes P0 P2 P1
    // with s2 s1 s0: the side from P0 to P2 is the old closing side s2.
    std::reverse(points.begin() + 1, points.end());
    std::reverse(slots.begin(), slots.end());
  }
  return {std::move(points), std::move(slots)};
}

Sheet face(const Profile& profile, const Frame& frame) {
  if (auto ok = extrude::require_sweepable(
          profile, "face: the profile encloses no area -- it samples to fewer than three points",
          "face: a hole in the profile encloses no area -- it samples to fewer than three points");
      !ok)
    return unexpected(ok.error());
  bool invalid = profile::has_invalid_spline(profile.segments, profile.start);
  for (const Profile& hole : profile.holes) invalid = invalid || profile::has_invalid_spline(hole.segments, hole.start);
  if (invalid)
    return unexpected(BuildError::fixed(BuildError::Kind::invalid_segment,
                                        "face: a free-form segment is not an evaluable NURBS curve"));
  if (const auto crossing = profile.crossing())
    return unexpected(BuildError::composed(BuildError::Kind::crossing, "face: " + crossing::message(*crossing)));
  // All sampled points of a hole must be inside the sampled outline; the first that is not names
  // its hole in the error.
  const std::vector<Vec2> outer = profile.points(extrude::sample_steps);
  for (std::size_t h = 0; h < profile.holes.size(); ++h)
    for (const Vec2& q : profile.holes[h].points(extrude::sample_steps))
      if (!inside_polygon(q, outer))
        return unexpected(BuildError::composed(BuildError::Kind::sheet,
                                               "face: hole " + std::to_string(h) + " does not lie inside the boundary"));

  // In a left-handed frame z points against x cross y, so an outline counter-clockwise in x and y
  // runs clockwise seen from z. The outline is then turned, and holes take the opposite direction
  // in either case.
  const double handedness = frame.x.cross(frame.y).dot(frame.z);
  const bool ccw = handedness >= 0;
  Topology builder = Topology::with_weld_tolerance(1e-6);
  auto [points, slots] = ring(builder, profile, frame, ccw);
  std::vector<std::vector<Vec3>> holes;
  std::vector<std::optional<CurveSlots>> hole_slots;
  for (const Profile& hole : profile.holes) {
    auto [hp, hs] = ring(builder, hole, frame, !ccw);
    holes.push_back(std::move(hp));
    hole_slots.emplace_back(std::move(hs));
  }
  builder.build_face(geo::Surface(geo::Plane{frame}), points, slots, holes, hole_slots, false);
  return std::move(builder).finish();
}

Sheet trim_with(const TrimmedBrep& sheet, const TrimmedBrep& tool, bool inside, double tolerance,
                const orvalinth_brep::progress::ProgressFn& progress) {
  // The split keeps both sides of the sheet and flags each resulting face; those whose flag
  // differs from `inside` are then left out.
  auto split = boolean::combine_tagged(sheet, tool, boolean::BooleanOp::split, progress, tolerance);
  if (!split) return unexpected(std::move(split.error()));
  std::vector<std::uint64_t> other_side;
  for (std::uint64_t f = 0; f < split->face_flags.size(); ++f)
    if (split->face_flags[f] != inside) other_side.push_back(f);
  // Tested before `kept`, which would refuse the same case with a message about dropping faces
  // instead of one about the tool.
  if (other_side.size() == split->solid.faces.size())
    return unexpected(BuildError::composed(
        BuildError::Kind::sheet, std::string("trim: nothing of the sheet lies ") + (inside ? "inside" : "outside") +
                                     " the tool"));
  return kept(split->solid, other_side, "trim");
}

}  // namespace orvalinth_dravelmont::sheet
