/*
 * Sweeps a flat profile along a frame's z axis, between two possibly slanted planes, into a
 * trimmed boundary body. Input passes a chain of tests that sample the loops and derive a weld
 * tolerance from their size; then caps and walls are added to a Topology, which is finished and
 * has its edges merged. Closed profiles get two caps and walls round each loop, while open ones
 * get walls only. The piece form runs the same tests at once but hands back a closure that builds
 * later into a topology the caller supplies. Walls and caps share curve and sample conventions, so
 * their point orders must stay in step.
 */
#include "orvalinth_dravelmont/extrude.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/edge_merge.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::extrude {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::Unit;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using profile::Arc;
using Kind = BuildError::Kind;
using sweep_common::any_invalid_spline;
using sweep_common::has_feature_below;
using sweep_common::holes_misplaced;
using sweep_common::neighbours_too_close;
using sweep_common::weld_for;

constexpr double pi = std::numbers::pi;
// Serves two purposes: the smallest rise the tests accept between the planes, and the limit below
// which curve_wall stops using the planes' gap at the origin as its sweep length.
constexpr double least_rise = 1e-9;

// The refusal texts that differ between the closed and the open forms.
struct Texts {
  StaticText not_right_handed;
  // Also returned when the profile is finite but a lifted point is not, as happens when a large
  // frame or slope overflows.
  StaticText not_finite;
  StaticText too_small;
  StaticText invalid_spline;
};

constexpr Texts closed_texts{
    "extrude: the frame is not right-handed",
    "extrude: the profile has a point that is not finite",
    "extrude: the profile has a feature smaller than the weld tolerance",
    "extrude: a free-form segment is not an evaluable NURBS curve",
};
constexpr Texts open_texts{
    "extrude_open: the frame is not right-handed",
    "extrude_open: the profile has a point that is not finite",
    "extrude_open: the profile has a feature smaller than the weld tolerance",
    "extrude_open: a free-form segment is not an evaluable NURBS curve",
};

BuildError degenerate_sweep(StaticText text) { return BuildError::fixed(Kind::degenerate_sweep, text); }

std::vector<Vec3> lifted(const Frame& frame, std::span<const Vec2> ring, const Slant& slant) {
  std::vector<Vec3> out;
  out.reserve(ring.size());
  for (const Vec2& p : ring) out.push_back(lift(frame, p, slant.h(p)));
  return out;
}

// A frame whose z axis lies on the side of x cross y; a left-handed or flat frame would build
// every face inside out.
bool right_handed(const Frame& frame) { return frame.x.cross(frame.y).dot(frame.z) > 0; }

// The rise end.h - start.h at a profile point.
double rise(const Slant& start, const Slant& end, const Vec2& p) { return end.h(p) - start.h(p); }

// The smallest rise over one loop: at every sample, at the exact lowest point of each arc, and
// near the lowest sample of every other curved segment, refined by a golden-section search over
// the two steps around it.
double least_rise_of_loop(const Profile& loop, std::span<const Vec2> samples, const Slant& start, const Slant& end) {
  // Starting at infinity lets the first finite sample replace it.
  double least = INFINITY;
  for (const Vec2& p : samples) {
    const double r = rise(start, end, p);
    if (!(r > least)) least = r;  // a NaN rise sticks
  }
  // The gradient of the rise over the profile plane. Both planes are linear in x and y, so their
  // difference is too, and its slope is the difference of theirs.
  const Vec2 slope{end.slope_x - start.slope_x, end.slope_y - start.slope_y};
  Vec2 from = loop.start;
  for (const Segment& segment : loop.segments) {
    if (const auto* arc = std::get_if<Arc>(&segment.kind)) {
      const double lean = slope.length();
      const profile::ArcAngles angles = profile::arc_angles(from, *arc);
      // With parallel planes the rise is the same everywhere, so the samples already give it and
      // there is no lowest direction to look for.
      if (lean > 0 && std::isfinite(lean)) {
        // The rise is linear along the circle: lowest where the circle's direction opposes the slope.
        const double lowest = std::atan2(-slope.y, -slope.x);
        const double sweep = std::fabs(angles.a1 - angles.a0);
        // The angle travelled from the arc's start, in its own direction, to the lowest direction.
        // For a counter-clockwise arc from 0 to pi/2 and slope (-1, -1), the lowest direction is
        // pi/4, so past is pi/4 and lies within the sweep.
        double past = arc->ccw ? lowest - angles.a0 : angles.a0 - lowest;
        past = std::fmod(past, 2 * pi);
        // fmod keeps the sign of its argument, so a negative angle is brought up into one full
        // turn before it is compared with the sweep.
        if (past < 0) past += 2 * pi;
        // On a circle a linear function falls by radius times slope below its value at the centre.
        // With a rise of 5 at the centre, radius 2 and slope (0.6, 0.8), lean is 1 and the lowest
        // rise is 3. If the arc does not reach that direction, its lowest rise is at an end.
        if (past <= sweep) least = std::fmin(least, rise(start, end, arc->centre) - angles.radius * lean);
      }
    } else if (segment.is_free_form()) {
      // A free-form segment has no closed formula for its lowest rise, so a coarse scan over
      // evenly spaced parameters picks the step to search around.
      const profile::SegmentPoints points(segment, from);
      std::size_t lowest = 0;
      double lowest_rise = INFINITY;
      for (std::size_t k = 0; k <= sample_steps; ++k) {
        const double r = rise(start, end, points.at(double(k) / sample_steps));
        if (r < lowest_rise) lowest_rise = r, lowest = k;
      }
      // The bracket is one step either side of the lowest sample, clamped to the range 0 to 1 when
      // that sample is the first or last.
      double a = double(lowest == 0 ? 0 : lowest - 1) / sample_steps;
      double b = double(std::min(lowest + 1, sample_steps)) / sample_steps;
      const double golden = (std::sqrt(5.0) - 1) / 2;
      // Each pass keeps about 0.618 of the bracket, so 60 passes shrink it by more than a factor
      // of 1e12. The width test ends the search sooner once further passes would change nothing
      // useful.
      for (int i = 0; i < 60 && b - a > 1e-12; ++i) {
        const double c = b - golden * (b - a), d = a + golden * (b - a);
        if (rise(start, end, points.at(c)) < rise(start, end, points.at(d)))
          b = d;
        else
          a = c;
      }
      least = std::fmin(least, rise(start, end, points.at((a + b) / 2)));
    }
    // A segment is evaluated from where the previous one ended, so this must run for lines too,
    // though they need no extra test above.
    from = segment.end(from);
  }
  return least;
}

}  // namespace
}  // namespace orvalinth_dravelmont::extrude

namespace orvalinth_dravelmont::sweep_common {

using profile::Profile;

// Looks at the outer loop and at its direct holes; holes nested within a hole are not visited.
bool any_invalid_spline(const Profile& profile) {
  if (profile::has_invalid_spline(profile.segments, profile.start)) return true;
  for (const Profile& hole : profile.holes)
    if (profile::has_invalid_spline(hole.segments, hole.start)) return true;
  return false;
}

// The tolerance shrinks with the smallest of the profile's larger extent and the lowest rise, but
// does not grow above 1e-6. A profile 0.2 wide with a rise of 5 gets 2e-7.
double weld_for(std::span<const std::vector<Vec2>> rings, double rise_floor) {
  // Reversed infinities let the first point set both bounds. With no points the extent comes out
  // negative, and the final test falls back to the unit weld instead of scaling by it.
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const auto& ring : rings)
    for (const Vec2& p : ring) {
      lo_x = std::fmin(lo_x, p.x), hi_x = std::fmax(hi_x, p.x);
      lo_y = std::fmin(lo_y, p.y), hi_y = std::fmax(hi_y, p.y);
    }
  const double extent = std::fmax(hi_x - lo_x, hi_y - lo_y);
  const double scale = std::fmin(1.0, std::fmin(extent, rise_floor));
  constexpr double unit_weld = 1e-6;
  return scale > 0 ? unit_weld * scale : unit_weld;
}

// Compares consecutive points, and for a closed ring the last with the first: four points give
// 0-1, 1-2, 2-3 and 3-0. An open ring stops at 2-3. Rings of no or one point have no pair and
// return false.
bool neighbours_too_close(std::span<const Vec2> ring, double gap, bool closed) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i + 1 < n || (closed && i < n && n > 1); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % n];
    // Exactly equal neighbours are passed over, so a repeated point does not count as a small
    // feature; a nonzero distance below the gap does.
    if (a != b && a.distance(b) < gap) return true;
    if (i + 1 == n) break;
  }
  return false;
}

namespace {

// Even-odd point in polygon (the closing side included).
bool inside(std::span<const Vec2> ring, const Vec2& p) {
  bool in = false;
  // For an empty ring j wraps to a huge value, but the loop body does not run and j is not used.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[j];
    // The strict comparison on both ends counts a vertex shared by two sides once and skips level
    // sides, which keeps the division from meeting zero. For the square from 0 to 4 and p = (1,
    // 1), only the side at x = 4 lies to the right, so one crossing makes p inside.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

}  // namespace

// Expects rings[0] to be the outer loop and the rest holes. One sample stands for a whole hole,
// which is enough only when rings do not cross; checked_rings tests pairs of rings for meeting
// separately.
bool holes_misplaced(std::span<const std::vector<Vec2>> rings) {
  if (rings.empty() || rings[0].size() < 3) return false;
  for (std::size_t i = 1; i < rings.size(); ++i) {
    if (rings[i].empty()) continue;
    const Vec2& p = rings[i][0];
    if (!inside(rings[0], p)) return true;
    // Starts at 1 to leave out the outer loop, which must contain the hole, and skips the hole
    // itself. A hole found within another hole counts as misplaced.
    for (std::size_t j = 1; j < rings.size(); ++j)
      if (j != i && rings[j].size() >= 3 && inside(rings[j], p)) return true;
  }
  return false;
}

bool has_feature_below(std::span<const std::vector<Vec2>> rings, double weld) {
  // Two welds, so that points or strands the builder must keep apart are more than one tolerance
  // away from each other.
  const double gap = 2 * weld;
  std::vector<std::vector<Vec2>> distinct;
  for (const auto& ring : rings) {
    // Runs before the ring tests below, with closed set so that the side from last point to first
    // is checked as well.
    if (neighbours_too_close(ring, gap, true)) return true;
    distinct.push_back(crossing::ring(ring, 0.0));
  }
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (crossing::ring_meets_itself(distinct[i], gap)) return true;
    // Starting at i + 1 tests each pair of rings once, since meeting is symmetric.
    for (std::size_t j = i + 1; j < distinct.size(); ++j)
      if (crossing::rings_meet(distinct[i], distinct[j], gap)) return true;
  }
  return false;
}

}  // namespace orvalinth_dravelmont::sweep_common

namespace orvalinth_dravelmont::extrude {

namespace {

// The cap planes of a slant: {origin, x, y, normal} for the start cap (facing down the sweep)
// or the end cap (facing up it).
geo::Frame cap_plane(const Frame& frame, const Slant& slant, bool end_cap) {
  // u and v are the directions in the slanted plane reached by one step along x and along y. For
  // an orthonormal frame with slope_x 1 and slope_y 0 their cross product is z - x, so the normal
  // leans away from the climb.
  const Vec3 u = frame.x + frame.z * slant.slope_x;
  const Vec3 v = frame.y + frame.z * slant.slope_y;
  auto unit = [](const Vec3& w) {
    const double len = w.length();
    // A vanishing vector gets a fixed direction in place of a division by nearly zero.
    return len > 1e-30 ? w / len : Vec3{0, 0, 1};
  };
  const Vec3 u_hat = unit(u);
  const Vec3 n_hat = unit(u.cross(v));
  const Vec3 origin = frame.origin + frame.z * slant.height;
  if (end_cap) return {origin, u_hat, n_hat.cross(u_hat), n_hat};
  // Swapping the two in-plane axes keeps the frame right-handed once the normal is turned to face
  // down.
  return {origin, n_hat.cross(u_hat), u_hat, -n_hat};
}

void add_cap(Topology& topology, const Frame& frame, const Slant& slant, bool end_cap,
             std::span<const std::vector<Vec2>> rings) {
  // rings[0] is the outline and each later ring a hole, so the caller must keep that order and
  // pass at least one ring.
  std::vector<std::vector<Vec3>> holes;
  for (std::size_t i = 1; i < rings.size(); ++i) holes.push_back(lifted(frame, rings[i], slant));
  const std::vector<Vec3> outer = lifted(frame, rings[0], slant);
  topology.build_face(geo::Surface(geo::Plane{cap_plane(frame, slant, end_cap)}), outer, std::nullopt, holes,
                      std::nullopt, false);
}

// About what the caps and walls of a closed extrusion add to the builder, so that it is sized
// once: each cap holds every ring's samples, each wall a segment's samples twice and two sides.
TopologyRoom room_for(const Profile& profile, std::span<const std::vector<Vec2>> rings) {
  TopologyRoom room;
  // The extra one per loop makes room for the straight wall side_walls may add to close it.
  std::size_t samples = 0, segments = profile.segments.size() + 1;
  for (const auto& ring : rings) samples += ring.size();
  for (const Profile& hole : profile.holes) segments += hole.segments.size() + 1;
  // Two caps plus the walls: a square of four segments without holes gives 5 walls at most, so 7
  // faces, 7 loops and 20 curves. These are sizes to reserve, not limits.
  room.faces = 2 + segments;
  room.loops = 2 * rings.size() + segments;
  room.trims = 4 * samples + 4 * segments;
  room.curves = 4 * segments;
  return room;
}

TrimmedBrep finished_and_merged(Topology&& topology) {
  // The merge needs both the body and the chords recorded while building, so the topology is
  // consumed here and must not be used afterwards.
  Finished done = std::move(topology).finished();
  return edge_merge::merge(std::move(done.body), done.chords);
}

// The rim curve of an arc on a slant plane: a circle when the plane is flat, else the arc's
// Bezier pieces lifted onto the plane and joined.
Curve arc_rim_curve(const Frame& frame, const Vec2& centre, double radius, double a0, double a1, const Slant& slant) {
  if (slant.slope_x == 0 && slant.slope_y == 0)
    return Curve(
        geo::Circle{radius, {a0, a1}, geo::Frame{lift(frame, centre, slant.height), frame.x, frame.y, frame.z}});
  // The arc is built in profile coordinates and its control points are then lifted. Lifting onto a
  // plane is affine, so moving the control points with their weights untouched gives the exact
  // tilted ellipse arc, not an approximation.
  std::vector<RationalBezier> pieces =
      orvalinth::bezier::arc_to_beziers({centre.x, centre.y, 0}, {1, 0, 0}, {0, 1, 0}, radius, radius, a0, a1);
  for (RationalBezier& piece : pieces)
    for (Vec3& p : piece.points) p = lift(frame, {p.x, p.y}, slant.h({p.x, p.y}));
  return Curve(beziers_curve(pieces));
}

// Slots of a wall loop: the start rim curve per start-plane edge, the line up, the end rim curve
// per end-plane edge, the line down.
CurveSlots wall_slots(std::size_t rim_edges, Index start_rim, Index up, Index end_rim, Index down) {
  // There must be one slot per edge of wall_loop. A rim of 5 points gives a loop of 10 points, and
  // here 4 + 1 + 4 + 1 slots.
  CurveSlots slots;
  slots.insert(slots.end(), rim_edges, start_rim);
  slots.push_back(up);
  slots.insert(slots.end(), rim_edges, end_rim);
  slots.push_back(down);
  return slots;
}

// The start-plane rim in order, then the end-plane rim backwards.
std::vector<Vec3> wall_loop(const Frame& frame, std::span<const Vec2> rim, const Slant& start, const Slant& end) {
  std::vector<Vec3> loop = lifted(frame, rim, start);
  // Walking back from the last rim point puts it directly after its own start-plane copy, so that
  // edge is the line up, and the loop's closing edge is the line down. The countdown form is
  // needed because k is unsigned.
  for (std::size_t k = rim.size(); k-- > 0;) loop.push_back(lift(frame, rim[k], end.h(rim[k])));
  return loop;
}

// The walls of an open sheet: one per segment of the outer loop, all forward, no closing wall.
void open_walls(Topology& topology, const Frame& frame, const Profile& profile, const Slant& start, const Slant& end) {
  Vec2 from = profile.start;
  for (const Segment& segment : profile.segments) {
    if (segment.is_line())
      line_wall(topology, frame, start, end, true, from, segment.end(from));
    else if (segment.is_arc())
      arc_wall(topology, frame, segment, start, end, true, from);
    else
      curve_wall(topology, frame, segment, start, end, true, from);
    // The next segment takes its start from here; no gap can open between walls because both use
    // the same point.
    from = segment.end(from);
  }
}

}  // namespace

bool is_ccw(std::span<const Vec2> points) {
  // No points, or an area of exactly zero, counts as not counter-clockwise.
  if (points.empty()) return false;
  return profile::twice_signed_area(points) * 0.5 > 0;
}

orvalinth::Result<Unit, BuildError> require_sweepable(const Profile& profile, StaticText outer_text,
                                                      StaticText hole_text) {
  // These counts come before the flatness tests, whose front() call needs a ring with at least one
  // point.
  if (profile.points(sample_steps).size() < 3)
    return unexpected(BuildError::fixed(Kind::degenerate_profile, outer_text));
  for (const Profile& hole : profile.holes)
    if (hole.points(sample_steps).size() < 3) return unexpected(BuildError::fixed(Kind::degenerate_profile, hole_text));
  // An outline whose samples all lie on one line (it runs out and back over itself) passes the
  // crossing tests yet bounds nothing: its sweep would be a body of no volume reported as built.
  auto flat = [](const std::vector<Vec2>& ring) {
    // Takes the line from the first sample to the one farthest from it and asks whether every
    // sample lies within 1e-12 of the extent from it. The points (0,0), (5,0), (10,0), (5,0) give
    // far = (10,0) and all distances 0, so the outline is flat.
    const Vec2 from = ring.front();
    Vec2 far = from;
    for (const Vec2& p : ring)
      if (p.distance(from) > far.distance(from)) far = p;
    const double extent = far.distance(from);
    // Infinite points are not called flat, so that checked_rings can report them under their own
    // text.
    if (!std::isfinite(extent)) return false;
    // All samples coincide, and dividing by the extent below would not be possible.
    if (extent == 0) return true;
    const Vec2 along = (far - from) / extent;
    for (const Vec2& p : ring)
      if (!(std::fabs(along.cross(p - from)) <= 1e-12 * extent)) return false;
    return true;
  };
  auto runs_back = [](StaticText text) {
    // Keeps the subject before the separator and replaces the reason after it. Without a separator
    // find returns npos and the whole text is kept.
    const std::string_view head = text.text.substr(0, text.text.find(" -- "));
    return unexpected(BuildError::fixed_owned(Kind::degenerate_profile,
                                              std::string(head) + " -- its outline runs back over itself"));
  };
  if (flat(profile.points(sample_steps))) return runs_back(outer_text);
  for (const Profile& hole : profile.holes)
    if (flat(hole.points(sample_steps))) return runs_back(hole_text);
  return Unit{};
}

Extruded extrude_between(const Profile& profile, const Frame& frame, const Slant& start, const Slant& end) {
  return extrude_between_checked(profile, frame, start, end, true);
}

namespace {

// The rings of a closed extrusion's profile and its weld, once the profile, frame and planes have
// passed every test.
struct CheckedRings {
  // rings[0] samples the outer loop and rings[i + 1] samples holes[i]; the tests and add_cap
  // depend on this order.
  std::vector<std::vector<Vec2>> rings;
  double weld;
};

orvalinth::Result<CheckedRings, BuildError> checked_rings(const Profile& profile, const Frame& frame,
                                                          const Slant& start, const Slant& end, bool test_crossing) {
  const Texts& texts = closed_texts;
  if (!right_handed(frame)) return unexpected(degenerate_sweep(texts.not_right_handed));
  if (auto ok =
          require_sweepable(profile, "extrude: the profile encloses no area -- it samples to fewer than three points",
                            "extrude: a hole in the profile encloses no area -- it samples to fewer than three "
                            "points");
      !ok)
    return unexpected(ok.error());
  // Comes before the loops are sampled into rings and before curve walls are built from the
  // splines.
  if (any_invalid_spline(profile)) return unexpected(BuildError::fixed(Kind::invalid_segment, texts.invalid_spline));

  std::vector<std::vector<Vec2>> rings{profile.points(sample_steps)};
  for (const Profile& hole : profile.holes) rings.push_back(hole.points(sample_steps));
  // Infinite coordinates would pass the crossing tests and sweep into a body of NaN points.
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!finite(p)) return unexpected(degenerate_sweep(texts.not_finite));

  // Skipped for pieces and for callers that pass false. The closeness test further down still runs
  // in either case.
  if (test_crossing)
    if (auto simple = crossing::require_simple(profile, "extrude"); !simple) return unexpected(simple.error());
  // A hole outside the outer loop (or in another hole) would leave the caps open.
  if (holes_misplaced(rings)) return unexpected(degenerate_sweep("extrude: a hole lies outside the profile's outer loop"));

  // The planes may not meet over the profile: tested at the samples, at each arc's lowest point
  // and near each curve's lowest sample.
  double floor = least_rise_of_loop(profile, rings[0], start, end);
  // The lowest rise must hold over every loop, so the holes are folded into the outer loop's
  // value.
  for (std::size_t i = 0; i < profile.holes.size(); ++i)
    floor = std::fmin(floor, least_rise_of_loop(profile.holes[i], rings[i + 1], start, end));
  // Written as a negated comparison so that a NaN floor is refused as well.
  if (!(floor > least_rise))
    return unexpected(degenerate_sweep(
        "extrude: the end plane comes down through the start plane across the profile -- a corner too sharp for the "
        "profile's width"));

  // Needs the floor found above, because a thin sweep calls for a finer weld than the profile's
  // width alone would give.
  const double weld = weld_for(rings, floor);
  if (has_feature_below(rings, weld)) return unexpected(degenerate_sweep(texts.too_small));
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!finite(lift(frame, p, start.h(p))) || !finite(lift(frame, p, end.h(p))))
        return unexpected(degenerate_sweep(texts.not_finite));

  // Moving the rings lets the caps reuse these very samples instead of taking them again.
  return CheckedRings{std::move(rings), weld};
}

// The open form's samples and weld, likewise.
orvalinth::Result<CheckedRings, BuildError> checked_open_rings(const Profile& profile, const Frame& frame,
                                                               const Slant& start, const Slant& end) {
  // An open profile encloses nothing, so the area, crossing and hole tests of the closed form have
  // no place here; rise, weld and finiteness are tested in the same way.
  const Texts& texts = open_texts;
  if (profile.segments.empty())
    return unexpected(degenerate_sweep("extrude_open: the profile has no segment to sweep"));
  if (any_invalid_spline(profile)) return unexpected(BuildError::fixed(Kind::invalid_segment, texts.invalid_spline));
  if (!right_handed(frame)) return unexpected(degenerate_sweep(texts.not_right_handed));

  std::vector<Vec2> samples = profile.points(sample_steps);
  for (const Vec2& p : samples)
    if (!finite(p)) return unexpected(degenerate_sweep(texts.not_finite));
  const double floor = least_rise_of_loop(profile, samples, start, end);
  if (!(floor > least_rise))
    return unexpected(degenerate_sweep(
        "extrude: the end plane comes down through the start plane across the profile -- a corner too sharp for the "
        "profile's width"));
  // samples is moved from here on, so the later tests read rings[0].
  std::vector<std::vector<Vec2>> rings{std::move(samples)};
  const double weld = weld_for(rings, floor);
  // The ring is passed as open, so its last and first points are not compared: no wall joins them.
  if (neighbours_too_close(rings[0], 2 * weld, false)) return unexpected(degenerate_sweep(texts.too_small));
  for (const Vec2& p : rings[0])
    if (!finite(lift(frame, p, start.h(p))) || !finite(lift(frame, p, end.h(p))))
      return unexpected(degenerate_sweep(texts.not_finite));
  return CheckedRings{std::move(rings), weld};
}

}  // namespace

Extruded extrude_between_checked(const Profile& profile, const Frame& frame, const Slant& start, const Slant& end,
                                 bool test_crossing) {
  // Nothing is added to a topology until every test has passed, so a refusal leaves no half-built
  // body behind.
  auto checked = checked_rings(profile, frame, start, end, test_crossing);
  if (!checked) return unexpected(checked.error());
  const std::vector<std::vector<Vec2>>& rings = checked->rings;
  Topology topology = Topology::with_weld_tolerance(checked->weld);
  topology.reserve(room_for(profile, rings));
  add_cap(topology, frame, start, false, rings);
  add_cap(topology, frame, end, true, rings);
  side_walls(topology, frame, profile, start, end, true);
  // Holes are passed as not outer, which turns their walls to face into the opening, away from the
  // material.
  for (const Profile& hole : profile.holes) side_walls(topology, frame, hole, start, end, false);
  return finished_and_merged(std::move(topology));
}

Extruded extrude(const Profile& profile, const Frame& frame, double height) {
  // Zero would give no volume, and NaN would slip through the fmin below.
  if (height == 0 || !std::isfinite(height))
    return unexpected(degenerate_sweep("extrude: height must be nonzero and finite"));
  Frame moved = frame;
  // A negative height lowers the origin and then sweeps upwards, so z and the facing of the caps
  // stay as they are. With height -3 the start plane sits at -3 and the end plane 3 above it, at
  // the original origin.
  moved.origin = frame.origin + frame.z * std::fmin(height, 0.0);
  return extrude_between(profile, moved, Slant{0, 0, 0}, Slant{0, 0, std::fabs(height)});
}

Extruded extrude_open_between(const Profile& profile, const Frame& frame, const Slant& start, const Slant& end) {
  auto checked = checked_open_rings(profile, frame, start, end);
  if (!checked) return unexpected(checked.error());
  Topology topology = Topology::with_weld_tolerance(checked->weld);
  open_walls(topology, frame, profile, start, end);
  return finished_and_merged(std::move(topology));
}

// The returned closure refers to the profile, so the profile must outlive it; the frame and both
// slants are copied. Errors are reported here, before anything is built.
orvalinth::Result<sweep_common::PieceBuild, BuildError> extrude_piece(const Profile& profile, const Frame& frame,
                                                                      const Slant& start, const Slant& end, bool open) {
  if (open) {
    auto checked = checked_open_rings(profile, frame, start, end);
    if (!checked) return unexpected(checked.error());
    return sweep_common::PieceBuild{room_for(profile, checked->rings),
                                    [&profile, frame, start, end](Topology& topology, bool, bool) {
                                      open_walls(topology, frame, profile, start, end);
                                    }};
  }
  // The crossing test is left out, so a caller that needs it has to run it on the profile first.
  auto checked = checked_rings(profile, frame, start, end, false);
  if (!checked) return unexpected(checked.error());
  // Must be worked out before the closure takes the rings by move, or it would count an emptied
  // list.
  const TopologyRoom room = room_for(profile, checked->rings);
  return sweep_common::PieceBuild{
      room, [&profile, frame, start, end, rings = std::move(checked->rings)](Topology& topology, bool start_cap,
                                                                                bool end_cap) {
        // Either cap can be left off, so that joined pieces do not carry faces inside the body;
        // the walls are built regardless.
        if (start_cap) add_cap(topology, frame, start, false, rings);
        if (end_cap) add_cap(topology, frame, end, true, rings);
        side_walls(topology, frame, profile, start, end, true);
        for (const Profile& hole : profile.holes) side_walls(topology, frame, hole, start, end, false);
      }};
}

Extruded extrude_open(const Profile& profile, const Frame& frame, double height) {
  if (height == 0 || !std::isfinite(height))
    return unexpected(degenerate_sweep("extrude_open: height must be nonzero and finite"));
  if (profile.segments.empty())
    return unexpected(degenerate_sweep("extrude_open: the profile has no segment to sweep"));
  if (any_invalid_spline(profile))
    return unexpected(BuildError::fixed(Kind::invalid_segment, open_texts.invalid_spline));
  Frame moved = frame;
  // The same shift as in extrude: a negative height starts lower and still sweeps upwards.
  moved.origin = frame.origin + frame.z * std::fmin(height, 0.0);
  return extrude_open_between(profile, moved, Slant{0, 0, 0}, Slant{0, 0, std::fabs(height)});
}

// --- side walls ---

void side_walls(Topology& topology, const Frame& frame, const Profile& loop, const Slant& start, const Slant& end,
                bool outer) {
  // True when material lies on the left of the direction of travel: a counter-clockwise outline or
  // a clockwise hole. The other two cases are reversed, so the profile may be drawn either way
  // round.
  const bool forward = outer == is_ccw(loop.points(sample_steps));
  Vec2 from = loop.start;
  for (const Segment& segment : loop.segments) {
    if (segment.is_line())
      line_wall(topology, frame, start, end, forward, from, segment.end(from));
    else if (segment.is_arc())
      arc_wall(topology, frame, segment, start, end, forward, from);
    else
      curve_wall(topology, frame, segment, start, end, forward, from);
    from = segment.end(from);
  }
  // Closes a loop whose last segment stops short of its start with a straight wall. The comparison
  // is exact; a gap below 1e-12 reaches line_wall, which adds nothing for it.
  if (!(from.x == loop.start.x) || !(from.y == loop.start.y))
    line_wall(topology, frame, start, end, forward, from, loop.start);
}

void line_wall(Topology& topology, const Frame& frame, const Slant& start, const Slant& end, bool forward,
               const Vec2& from, const Vec2& to) {
  const Vec2 d = to - from;
  const double length = d.length();
  // Segments too short to give a direction are dropped, and the negated form drops a NaN length
  // too.
  if (!(length >= 1e-12)) return;
  const Vec2 t = d / length;
  Vec3 along = frame.x * t.x + frame.y * t.y;
  // Turning the direction turns the normal. Along +x with z up the cross product is -y, outward
  // for the bottom side of a counter-clockwise square; reversed it is +y. The corners keep one
  // order, so the normal alone tells the face its side.
  if (!forward) along = -along;
  const double along_length = along.length();
  if (!(along_length > 1e-30)) return;
  const Vec3 t_hat = along / along_length;
  const Vec3 n = t_hat.cross(frame.z);
  const double n_length = n.length();
  // Catches a frame whose z runs along the wall, where no plane normal exists.
  if (!(n_length > 1e-30)) return;
  const Vec3 n_hat = n / n_length;
  const geo::Frame plane{lift(frame, from, 0), t_hat, n_hat.cross(t_hat), n_hat};
  // All four corners lie above the same segment along frame.z, so they stay in one plane however
  // the two slants tilt. Only the heights of the side edges differ.
  const std::vector<Vec3> corners{lift(frame, from, start.h(from)), lift(frame, to, start.h(to)),
                                  lift(frame, to, end.h(to)), lift(frame, from, end.h(from))};
  topology.face_with_straight_edges(geo::Surface(geo::Plane{plane}), corners);
}

void arc_wall(Topology& topology, const Frame& frame, const Segment& segment, const Slant& start, const Slant& end,
              bool forward, const Vec2& from) {
  // Callers pick the wall by segment kind, so a mismatch is a programming error and is thrown, not
  // returned as a build error.
  const auto* arc = std::get_if<Arc>(&segment.kind);
  if (arc == nullptr)
    throw std::logic_error("internal error: entered unreachable code: arc_wall called on a non-arc segment");
  const profile::ArcAngles angles = profile::arc_angles(from, *arc);
  const double r = angles.radius;
  // The cylinder stands along frame.z through the arc's centre and takes no account of the slants;
  // the rim curves cut it to height.
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{lift(frame, arc->centre, 0), frame.x, frame.y, frame.z}, r});
  const std::vector<Vec2> rim = one_segment_rim(segment, from);
  const std::vector<Vec3> loop = wall_loop(frame, rim, start, end);
  const Vec2 to = rim.back();
  const Index start_rim = topology.intern_curve(arc_rim_curve(frame, arc->centre, r, angles.a0, angles.a1, start));
  const Index end_rim = topology.intern_curve(arc_rim_curve(frame, arc->centre, r, angles.a0, angles.a1, end));
  // Directed from start to end plane, and the line down the other way, to follow the order in
  // which wall_loop visits the corners.
  const Index up = topology.intern_curve(Curve(geo::Line{lift(frame, to, start.h(to)), lift(frame, to, end.h(to))}));
  const Index down =
      topology.intern_curve(Curve(geo::Line{lift(frame, from, end.h(from)), lift(frame, from, start.h(from))}));
  // A forward counter-clockwise arc bulges out with material on the axis side and passes false. A
  // forward clockwise arc is a notch with material outside the cylinder and passes true, and
  // reversed loops swap the two.
  topology.build_face(cylinder, loop, wall_slots(rim.size() - 1, start_rim, up, end_rim, down), {}, std::nullopt,
                      forward != arc->ccw);
}

void curve_wall(Topology& topology, const Frame& frame, const Segment& segment, const Slant& start, const Slant& end,
                bool forward, const Vec2& from) {
  const std::optional<profile::Spline> spline = segment.spline(from);
  if (!spline) throw std::logic_error("curve_wall called on a segment with no spline");
  const std::vector<Vec2> rim = one_segment_rim(segment, from);
  if (rim.size() < 2) return;
  // Lifting the control points onto the plane and keeping degree, weights and knots gives the
  // exact curve on that plane, with the same parameter as the flat one.
  auto rim_curve = [&](const Slant& slant) {
    std::vector<Vec3> points;
    for (const Vec2& p : spline->points) points.push_back(lift(frame, p, slant.h(p)));
    return NurbsCurve::make(spline->degree, std::move(points), spline->weights, spline->knots);
  };
  const NurbsCurve start_curve = rim_curve(start);
  // The wall rises along z by the planes' gap at the frame's origin; where that gap is not above
  // 1e-9 (tilted planes meeting off the profile), it rises by the largest gap over the rim, so
  // the surface keeps its direction and side.
  double delta = end.height - start.height;
  if (!(delta > least_rise)) {
    // With heights 0 and -2 at the origin but rises of 1 to 4 along the rim, the delta becomes 4.
    delta = -INFINITY;
    for (const Vec2& p : rim) delta = std::fmax(delta, rise(start, end, p));
  }
  // Both rims lie on this surface: the start rim at v = 0, and the end rim at v = rise / delta for
  // each point.
  const geo::Surface surface(geo::Extrusion{Curve(start_curve), frame.z * delta});
  const std::vector<Vec3> loop = wall_loop(frame, rim, start, end);
  const Index start_rim = topology.intern_curve(Curve(start_curve));
  const Index end_rim = topology.intern_curve(Curve(rim_curve(end)));
  const Vec2 to = rim.back();
  const Index up = topology.intern_curve(Curve(geo::Line{lift(frame, to, start.h(to)), lift(frame, to, end.h(to))}));
  const Index down =
      topology.intern_curve(Curve(geo::Line{lift(frame, from, end.h(from)), lift(frame, from, start.h(from))}));
  const CurveSlots slots = wall_slots(rim.size() - 1, start_rim, up, end_rim, down);
  // The (u, v) pairs make every trim a straight line in parameters. That holds for the end-plane
  // rim only when the planes are parallel (v constant along it); otherwise v follows the rise
  // along the curve, which no chord of pairs matches where the curve turns sharply, and the
  // wall's meshed rim would part from the cap's. Such a wall carries no pairs: its edges are read
  // from their exact curves.
  const bool level = start.slope_x == end.slope_x && start.slope_y == end.slope_y;
  // The pairs assume that sample k sits at step k of the parameter range, so a rim with any other
  // number of points goes to the plain build below.
  if (level && delta != 0 && std::isfinite(delta) && rim.size() == sample_steps + 1) {
    // The range a curve is defined on runs from the knot at the degree to the knot at the point
    // count. For degree 3, 4 points and knots 0,0,0,0,1,1,1,1 these are knots[3] = 0 and knots[4]
    // = 1.
    const double t0 = spline->knots[spline->degree];
    const double t1 = spline->knots[spline->points.size()];
    // The last step returns t1 itself, so rounding cannot leave the edge just short of the range's
    // end.
    auto u_at = [&](std::size_t k) { return k == sample_steps ? t1 : t0 + (t1 - t0) * double(k) / sample_steps; };
    std::vector<Vec2> params;
    // Same order as wall_loop, start rim forwards and then end rim backwards, which gives one pair
    // for each loop point.
    for (std::size_t k = 0; k <= sample_steps; ++k) params.push_back({u_at(k), 0});
    for (std::size_t k = sample_steps + 1; k-- > 0;) params.push_back({u_at(k), rise(start, end, rim[k]) / delta});
    const CarriedLoop carried{loop, slots, std::move(params)};
    topology.face_carried_with_params(surface, carried, {}, !forward);
    return;
  }
  topology.build_face(surface, loop, slots, {}, std::nullopt, !forward);
}

// Samples the segment through a temporary profile so that its points come from the same routine as
// the rings the caps use.
std::vector<Vec2> one_segment_rim(const Segment& segment, const Vec2& from) {
  Profile one;
  one.start = from;
  one.segments.push_back(segment);
  std::vector<Vec2> rim = one.points(sample_steps);
  const Vec2 to = segment.end(from);
  // Adds the end point if sampling left it off. The rim is therefore never empty, and its last
  // point is the segment's end, as the wall builders assume when they call back().
  if (rim.empty() || !(rim.back() == to)) rim.push_back(to);
  return rim;
}

// Joins cubic pieces of 4 control points each, and requires each piece to start with the point and
// weight the previous one ended with.
NurbsCurve beziers_curve(std::span<const RationalBezier> pieces) {
  std::vector<Vec3> points;
  std::vector<double> weights;
  std::vector<double> knots(4, 0.0);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // Later pieces skip their first control point because it repeats the last one already added.
    for (std::size_t i = k == 0 ? 0 : 1; i < 4; ++i) {
      points.push_back(pieces[k].points[i]);
      weights.push_back(pieces[k].weights[i]);
    }
    // A knot repeated 3 times at each joint keeps every cubic piece unchanged. Two pieces give 4 +
    // 3 = 7 points and 4 + 3 + 4 = 11 knots, matching points + degree + 1.
    if (k + 1 < pieces.size()) knots.insert(knots.end(), 3, double(k + 1));
  }
  knots.insert(knots.end(), 4, double(pieces.size()));
  return NurbsCurve::make(3, std::move(points), std::move(weights), std::move(knots));
}

}  // namespace orvalinth_dravelmont::extrude
