/*
 * Builds bodies by carrying a profile along a path of straight and circular pieces. Path::along
 * makes such a path from a planar profile, with fit_biarcs replacing free-form curves by pairs of
 * arcs, while pipe makes a round section to fit a given path. The sweeps share sweep_with, which
 * walks the path with a moving frame, checks each piece as it gets there and turns it into a
 * deferred build: an extrusion for a line, a revolve for an arc. Once the whole path has passed,
 * the pieces are built in path order into one topology.
 */
#include "orvalinth_dravelmont/along.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "orvalinth/basis.hpp"
#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/revolve.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::along {

namespace {

using orvalinth::unexpected;
using Kind = BuildError::Kind;

constexpr double pi = std::numbers::pi;
// The slack lets arcs whose angles were added up, as Path::along does when it merges them, still
// count as one whole turn despite rounding.
constexpr double full_turn = 6.283185308179586;  // 2 pi + 1e-9
// A cosine: two unit directions count as the same when their dot product passes this, which is an
// angle of about 0.08 degrees.
constexpr double square = 0.999999;

BuildError sweep_error(StaticText text) { return BuildError::fixed(Kind::degenerate_sweep, text); }

// A vector too short to have a direction gives z, so walking a path does not divide by zero.
// tangent_at and sweep_with refuse such an axis with an error instead.
Vec3 unit_or_z(const Vec3& v) {
  const double length = v.length();
  return length > 1e-30 ? v / length : Vec3{0, 0, 1};
}

double cross2(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// The end of a segment drawn from `from`, as the path sees it: a free-form segment without
// control points ends where it begins.
Vec2 segment_end(const profile::Segment& segment, const Vec2& from) { return segment.end(from); }

// Rodrigues' turn of v by angle a about the unit axis k.
Vec3 turn(const Vec3& v, const Vec3& k, double a) {
  const double c = std::cos(a), s = std::sin(a);
  return v * c + k.cross(v) * s + k * (k.dot(v) * (1 - c));
}

Vec3 turn_about(const Vec3& p, const Vec3& point, const Vec3& k, double a) { return point + turn(p - point, k, a); }

// The distance from p to the segment a-b in the plane.
double to_segment(const Vec2& p, const Vec2& a, const Vec2& b) {
  const Vec2 d = b - a;
  // The floor under the divisor covers a segment of no length: the quotient is then 0 / 1e-300 =
  // 0, and the result is the distance to a.
  double t = (p - a).dot(d) / std::fmax(d.dot(d), 1e-300);
  t = std::fmin(1.0, std::fmax(0.0, t));
  return (p - (a + d * t)).length();
}

Vec2 xy(const Vec3& p) { return {p.x, p.y}; }

// The first of the differences whose 3-D length exceeds 1e-30, as its x, y over that length.
Vec2 first_direction(std::initializer_list<Vec3> candidates) {
  for (const Vec3& d : candidates) {
    const double length = d.length();
    if (length > 1e-30) return xy(d) / length;
  }
  // No difference was long enough to give a tangent; fit_biarcs recognises the zero vector by its
  // length and splits the curve.
  return {0, 0};
}

}  // namespace

// --- fitting a path along a profile ---

void fit_biarcs(const RationalBezier& bezier, double t0, double t1, double tolerance, unsigned depth,
                std::vector<Span>& out) {
  // Replaces the stretch t0 to t1 by two arcs that meet smoothly, the first leaving p0 along the
  // curve's start tangent and the second reaching p3 along its end tangent. Where no such pair
  // exists, or it strays past the tolerance, the stretch is halved and the halves are fitted in
  // order, so the spans in out stay in the curve's direction.
  const RationalBezier s = bezier.subsegment(t0, t1);
  const Vec3 &q0 = s.points[0], &q1 = s.points[1], &q2 = s.points[2], &q3 = s.points[3];
  const Vec2 p0 = xy(q0), p3 = xy(q3);
  // Halving stops at depth 12, where a straight span to p3 is taken instead. That bounds one curve
  // to 2^12 = 4096 stretches however small the tolerance is.
  auto fallback = [&] {
    if (depth < 12) {
      const double tm = (t0 + t1) / 2;
      fit_biarcs(bezier, t0, tm, tolerance, depth + 1, out);
      fit_biarcs(bezier, tm, t1, tolerance, depth + 1, out);
    } else {
      out.push_back(Span{false, false, p3, {0, 0}});
    }
  };
  // The tangent comes from the nearest control point that differs from the end, so a curve whose
  // second control point sits on its first still has a direction.
  Vec2 ta = first_direction({q1 - q0, q2 - q0, q3 - q0});
  Vec2 tb = first_direction({q3 - q2, q3 - q1, q3 - q0});
  const Vec2 chord = p3 - p0;
  if (ta.length() <= 1e-12 || tb.length() <= 1e-12 || chord.length() < 1e-12) return fallback();
  ta = ta / ta.length();
  tb = tb / tb.length();

  // The biarc whose two arcs have equal tangent lengths d.
  const Vec2 v = ta + tb;
  // The joint lies midway between p0 + d ta and p3 - d tb, which must be 2d apart. Squaring |chord
  // - d v| = 2d gives a d^2 + 2 b d - chord.chord = 0, and for parallel tangents a is 0 and the
  // equation is linear. With p0 = (0, 0), p3 = (2, 2) and both tangents (1, 0), b is 4, d is 8 / 8
  // = 1 and the joint is (1, 1).
  const double b = chord.dot(v);
  const double a = 4 - v.dot(v);
  double d;
  if (std::fabs(a) < 1e-12) {
    if (b <= 0) return fallback();
    d = chord.dot(chord) / (2 * b);
  } else {
    d = (-2 * b + std::sqrt(std::fmax(4 * b * b + 4 * a * chord.dot(chord), 0.0))) / (2 * a);
  }
  if (!(d > 0) || !std::isfinite(d)) return fallback();
  const Vec2 joint = ((p0 + ta * d) + (p3 - tb * d)) / 2;
  // An arc turns by twice the angle between its end tangent and its chord, so a dot product of
  // zero or less would mean an arc of half a turn or more.
  if (ta.dot(joint - p0) <= 0 || tb.dot(p3 - joint) <= 0) return fallback();

  Span first{false, false, joint, {0, 0}}, second{false, false, p3, {0, 0}};
  // The cross product tells on which side of the tangent the chord lies, and so the sense of the
  // turn; near zero the span stays straight. The centre lies square to the tangent at chord^2 / (2
  // c1). In the example, c1 = 1 and chord^2 = 2 put it at (0, 1), counter-clockwise.
  const double c1 = cross2(ta, joint - p0);
  if (std::fabs(c1) >= 1e-9 * std::fmax((joint - p0).length(), 1e-300)) {
    first.arc = true;
    first.centre = p0 + Vec2{-ta.y, ta.x} * ((joint - p0).dot(joint - p0) / (2 * c1));
    first.ccw = c1 > 0;
  }
  // The same construction seen from the far end, where tb is the tangent at p3, so the signs for
  // centre and sense are swapped. In the example c2 = 1 gives the centre (2, 1) and a clockwise
  // arc.
  const double c2 = cross2(tb, p3 - joint);
  if (std::fabs(c2) >= 1e-9 * std::fmax((p3 - joint).length(), 1e-300)) {
    second.arc = true;
    second.centre = p3 + Vec2{tb.y, -tb.x} * ((p3 - joint).dot(p3 - joint) / (2 * c2));
    second.ccw = c2 < 0;
  }

  // At depth 12 there is no further halving to fall back on, so the fit is taken unmeasured.
  // Before that, seven inner points of the curve must each be within tolerance of one of the two
  // pieces; an arc is measured as its whole circle.
  if (depth <= 11) {
    const double r1 = first.arc ? (p0 - first.centre).length() : 0;
    const double r2 = second.arc ? (joint - second.centre).length() : 0;
    for (int i = 1; i <= 7; ++i) {
      const Vec2 p = xy(s.point(i / 8.0));
      const double e1 = first.arc ? std::fabs((p - first.centre).length() - r1) : to_segment(p, p0, joint);
      const double e2 = second.arc ? std::fabs((p - second.centre).length() - r2) : to_segment(p, joint, p3);
      if (!(std::fmin(e1, e2) <= tolerance)) return fallback();
    }
  }
  out.push_back(first);
  out.push_back(second);
}

// Works in two passes: the segments first become plain line and arc spans in the profile's plane,
// then the spans are placed in space through the frame. The second pass drops spans of no length
// and merges neighbours that continue each other, so the sweep gets fewer pieces and no false
// corners between them.
Fitted Path::along(const Profile& profile, const Frame& frame, bool open, double tolerance) {
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(sweep_error("along: the tolerance must be positive and finite"));
  if (!profile.holes.empty()) return unexpected(sweep_error("along: a path is one chain -- it has no holes"));
  if (profile.segments.empty()) return unexpected(sweep_error("along: the path has no segments"));
  if (profile::has_invalid_spline(profile.segments, profile.start))
    return unexpected(
        BuildError::fixed(Kind::invalid_segment, "along: a free-form segment is not an evaluable NURBS curve"));

  std::vector<profile::Segment> segments = profile.segments;
  const Vec2 last_end = profile.end();
  // The comparison is exact. A gap of rounding size therefore adds a closing line too, which the
  // 1e-9 length test further down drops again.
  if (!open && (!(last_end.x == profile.start.x) || !(last_end.y == profile.start.y)))
    segments.push_back(profile::Line{profile.start});

  std::vector<Span> spans;
  Vec2 current = profile.start;
  for (const profile::Segment& segment : segments) {
    if (const auto* line = std::get_if<profile::Line>(&segment.kind)) {
      spans.push_back(Span{false, false, line->to, {0, 0}});
    } else if (const auto* arc = std::get_if<profile::Arc>(&segment.kind)) {
      spans.push_back(Span{true, arc->ccw, arc->to, arc->centre});
    } else if (const std::optional<profile::Spline> spline = segment.spline(current)) {
      // The remaining segment kinds go through their spline form, cut into Bezier pieces that are
      // each fitted over their own 0 to 1.
      for (const auto& [piece, range] : spline->curve().beziers()) {
        (void)range;
        fit_biarcs(piece, 0, 1, tolerance, 0, spans);
      }
    }
    // Segments store their end but not their start, so current has to advance after each one for
    // the next spline to begin in the right place.
    current = segment_end(segment, current);
  }

  auto place = [&](const Vec2& p) { return frame.origin + frame.x * p.x + frame.y * p.y; };
  Path path;
  current = profile.start;
  Vec3 last_line_start{0, 0, 0};  // where the last straight piece starts
  for (const Span& span : spans) {
    if (!span.arc) {
      // current stays put here, so a run of tiny lines is measured from the last kept point and
      // becomes a piece once it adds up to 1e-9.
      if ((span.to - current).length() < 1e-9) continue;
      const Vec3 to = place(span.to);
      bool lengthened = false;
      if (!path.pieces.empty()) {
        if (auto* last = std::get_if<Line>(&path.pieces.back())) {
          // The new step is compared with the whole merged run, from last_line_start, and
          // lengthens it if the two directions differ by less than about 4.5e-5 radians. A step
          // straight back has a dot product of -1 and stays a piece of its own.
          const Vec3 d_old = last->to - last_line_start;
          const Vec3 d_new = to - last->to;
          const double lo = d_old.length(), ln = d_new.length();
          if (lo > 1e-30 && ln > 1e-30 && (d_old / lo).dot(d_new / ln) > 0.999999999) {
            last->to = to;
            lengthened = true;
          }
        }
      }
      if (!lengthened) {
        last_line_start = place(current);
        path.pieces.push_back(Line{to});
      }
    } else {
      const double a_end = std::atan2(span.to.y - span.centre.y, span.to.x - span.centre.x);
      const double a_start = std::atan2(current.y - span.centre.y, current.x - span.centre.x);
      auto reduced = [](double a) {
        double r = std::fmod(a, 2 * pi);
        if (r < 0) r += 2 * pi;
        return r;
      };
      // The turn is measured in the arc's own sense and reduced to 0 up to 2 pi. A clockwise arc
      // from direction 0 to direction pi / 2 gives reduced(-pi / 2) = 3 pi / 2, the long way
      // round.
      double angle = span.ccw ? reduced(a_end - a_start) : reduced(a_start - a_end);
      // A clockwise arc is stored as a positive turn about the reversed axis, because sweep_with
      // accepts only angles above zero.
      const Vec3 axis = span.ccw ? frame.z : -frame.z;
      // An arc whose end lies exactly on its start's direction is a whole circle, as a profile
      // reads it; dropping it would lose a loop of the path.
      if (angle == 0 && a_end == a_start) angle = 2 * pi;
      // The arc is dropped, but unlike a short line it still moves current to its end, since the
      // angles of a following arc are measured from there.
      if (!(angle >= 1e-9)) {
        current = span.to;
        continue;
      }
      const Vec3 centre = place(span.centre);
      bool grown = false;
      if (!path.pieces.empty()) {
        if (auto* last = std::get_if<Arc>(&path.pieces.back())) {
          // Arcs about the same centre and in the same sense become one piece as long as the sum
          // stays within a whole turn: two half circles end up as a single arc of 2 pi. The radius
          // needs no test, since one arc begins where the other ends.
          const double near = 1e-6 * std::fmax((current - span.centre).length(), 1.0);
          if (last->centre.distance(centre) <= near && last->axis.dot(axis) > 0 && last->angle + angle <= full_turn) {
            last->angle += angle;
            grown = true;
          }
        }
      }
      if (!grown) path.pieces.push_back(Arc{centre, axis, angle});
    }
    current = span.to;
  }
  if (path.pieces.empty()) return unexpected(sweep_error("along: the path has no length"));
  path.start = place(profile.start);
  return path;
}

// Gives the unit direction of travel at the start of a piece: towards the end point for a line,
// axis cross radius for an arc. For an arc about z centred on the origin, a path at (2, 0, 0)
// leaves along (0, 1, 0).
orvalinth::Result<Vec3, BuildError> tangent_at(const Vec3& at, const Piece& piece) {
  if (const auto* line = std::get_if<Line>(&piece)) {
    const Vec3 d = line->to - at;
    const double length = d.length();
    if (length > 1e-30) return d / length;
    return unexpected(sweep_error("sweep: a straight piece of the path has no length"));
  }
  const Arc& arc = std::get<Arc>(piece);
  const double axis_length = arc.axis.length();
  if (!(axis_length > 1e-30)) return unexpected(sweep_error("sweep: an arc's axis has no direction"));
  const Vec3 k = arc.axis / axis_length;
  const Vec3 r = at - arc.centre;
  const double rl = r.length();
  // The centre must lie in the plane of the turn. The offset along the axis may be up to 1e-6 of
  // the radius, or 1e-6 outright for a radius below 1.
  if (!(std::fabs(k.dot(r)) <= 1e-6 * std::fmax(rl, 1.0)))
    return unexpected(sweep_error("sweep: an arc's centre is not square across from where the path is"));
  if (!(rl > 1e-30)) return unexpected(sweep_error("sweep: an arc of no radius"));
  return k.cross(r / rl);
}

// Moves the defining points and keeps weights and centres in their roles, so the map has to be a
// rigid motion or a mirroring for arcs to stay arcs. Pass reverses as true for a mirroring, which
// flips the sense of each arc. The order of the segments is kept, so a mirrored loop winds the
// other way.
Profile map_profile(const Profile& profile, const std::function<Vec2(const Vec2&)>& map, bool reverses) {
  Profile out;
  out.start = map(profile.start);
  out.segments.reserve(profile.segments.size());
  for (const profile::Segment& segment : profile.segments) {
    out.segments.push_back(std::visit(
        [&](const auto& s) -> profile::Segment {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, profile::Line>) {
            return profile::Line{map(s.to)};
          } else if constexpr (std::is_same_v<S, profile::Arc>) {
            return profile::Arc{map(s.to), map(s.centre), reverses ? !s.ccw : s.ccw};
          } else if constexpr (std::is_same_v<S, profile::Bezier>) {
            return profile::Bezier{map(s.c1), map(s.c2), map(s.to)};
          } else if constexpr (std::is_same_v<S, profile::Conic>) {
            return profile::Conic{map(s.control), map(s.to), s.weight};
          } else {
            profile::NurbsSegment n = s;
            for (Vec2& p : n.points) p = map(p);
            return n;
          }
        },
        segment.kind));
  }
  for (const Profile& hole : profile.holes) out.holes.push_back(map_profile(hole, map, reverses));
  return out;
}

// --- sweeping ---

namespace {

struct Plane {
  Vec3 point, normal;
};

enum class MitreOutcome { none, normal, doubles_back };

// The plane halving the corner from d_in to d_out (both unit). Two unit directions that point
// straight back sum to a vector of rounding noise, about 1e-16 long and pointing anywhere, not to
// zero: a sum shorter than 1e-9 turns straight back. (A corner within 2e-9 of turning back is
// refused further on anyway, its mitre plane holding the path.)
inline constexpr double turns_back_below = 1e-9;

// Directions that agree to within square need no mitre, and the caller keeps its plain square cut.
// Otherwise the normal is the bisector of the two: (1, 0, 0) turning into (0, 1, 0) gives about
// (0.707, 0.707, 0).
std::pair<MitreOutcome, Vec3> mitre(const Vec3& d_in, const Vec3& d_out) {
  if (d_in.dot(d_out) > square) return {MitreOutcome::none, {}};
  const Vec3 m = d_in + d_out;
  const double length = m.length();
  if (length > turns_back_below) return {MitreOutcome::normal, m / length};
  return {MitreOutcome::doubles_back, {}};
}

BuildError doubles_back_error() { return sweep_error("sweep: the path doubles back on itself at a corner"); }

// One part in a million of the path's extent, and at least 1e-6. The extent is the farthest line
// end from the start or, for an arc, twice the distance to its centre, which is the diameter if
// the arc begins at the start. A line ending 50 away gives 5e-5.
double sweep_tolerance(const Path& path) {
  double scale = 1;
  for (const Piece& piece : path.pieces) {
    double d = NAN;
    if (const auto* line = std::get_if<Line>(&piece))
      d = line->to.distance(path.start);
    else
      d = 2 * std::get<Arc>(piece).centre.distance(path.start);
    if (!std::isnan(d)) scale = std::fmax(scale, d);
  }
  return 1e-6 * scale;
}

// An arc stores no end point, so the end of the path is only known by turning a running point
// through the pieces in order.
Vec3 path_end(const Path& path) {
  Vec3 current = path.start;
  for (const Piece& piece : path.pieces) {
    if (const auto* line = std::get_if<Line>(&piece))
      current = line->to;
    else {
      const Arc& arc = std::get<Arc>(piece);
      current = turn_about(current, arc.centre, unit_or_z(arc.axis), arc.angle);
    }
  }
  return current;
}

// The slant of the plane through p with normal n, in the frame's terms.
extrude::Slant slant_of(const Frame& frame, const Plane& plane) {
  // A profile point (x, y) meets the plane at a height along frame.z that is linear in x and y;
  // the three numbers are the factor of x, the factor of y and the height at the frame's origin.
  // For the world frame and a plane through its origin with normal (0.707, 0, 0.707) they are -1,
  // 0, 0. The division needs a normal not square to frame.z, which sweep_with tests before
  // calling.
  const double zn = frame.z.dot(plane.normal);
  return extrude::Slant{-frame.x.dot(plane.normal) / zn, -frame.y.dot(plane.normal) / zn,
                        (plane.point - frame.origin).dot(plane.normal) / zn};
}

bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// Before each piece, frame.z must already point along that piece's tangent; the piece then carries
// the frame to its end, while the profile keeps its own 2-D coordinates. With open set, the holes
// are not sampled and the crossing test is skipped.
Swept sweep_with(const Profile& original, const Frame& original_frame, const Path& path, bool open) {
  // A left-handed frame would build every piece inside out.
  if (!(original_frame.x.cross(original_frame.y).dot(original_frame.z) > 0))
    return unexpected(sweep_error("sweep: the frame is not right-handed"));
  std::vector<std::vector<Vec2>> rings{original.points(extrude::sample_steps)};
  if (!open)
    for (const Profile& hole : original.holes) rings.push_back(hole.points(extrude::sample_steps));
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!finite(p)) return unexpected(sweep_error("sweep: the profile has a point that is not finite"));
  if (!open)
    if (auto simple = crossing::require_simple(original, "sweep"); !simple) return unexpected(simple.error());
  if (path.pieces.empty()) return unexpected(sweep_error("sweep: the path has no pieces"));
  const double tolerance = sweep_tolerance(path);
  Profile profile = original;
  Frame frame = original_frame;
  // Only the distance along frame.z counts, so the path may start anywhere in the profile's plane
  // and need not pass through the frame's origin.
  if (!(std::fabs((path.start - frame.origin).dot(frame.z)) <= tolerance))
    return unexpected(sweep_error("sweep: the path must start on the profile's plane"));
  auto first_tangent = tangent_at(path.start, path.pieces.front());
  if (!first_tangent) return unexpected(first_tangent.error());
  // The path leaves against the frame's z. Negating y and z together keeps the frame right-handed,
  // and mirroring the profile in y leaves its points where they were in space: (3, 2) becomes (3,
  // -2), measured along the negated y.
  if (first_tangent->dot(frame.z) < 0) {
    frame.y = -frame.y;
    frame.z = -frame.z;
    profile = map_profile(profile, [](const Vec2& p) { return Vec2{p.x, -p.y}; }, true);
  }
  if (!(first_tangent->dot(frame.z) >= square))
    return unexpected(sweep_error("sweep: the path must leave square to the profile's plane"));
  const Vec3 initial_z = frame.z;

  // The closing mitre, where a closed path of straight pieces comes back to its start.
  std::optional<Vec3> closing;
  Vec3 d_first{0, 0, 0};
  bool first_straight = false;
  if (const auto* line = std::get_if<Line>(&path.pieces.front())) {
    d_first = line->to - path.start;
    first_straight = d_first.length() > 1e-30;
  }
  // Needs a straight piece at both ends of the path. before_last is where the last piece starts,
  // found by walking all the pieces before it. closing stays empty if the ends lie apart or if
  // they meet without a corner.
  if (path.pieces.size() >= 2 && first_straight) {
    Vec3 before_last = path.start;
    {
      Vec3 current = path.start;
      for (std::size_t i = 0; i + 1 < path.pieces.size(); ++i) {
        const Piece& piece = path.pieces[i];
        if (const auto* line = std::get_if<Line>(&piece))
          current = line->to;
        else {
          const Arc& arc = std::get<Arc>(piece);
          current = turn_about(current, arc.centre, unit_or_z(arc.axis), arc.angle);
        }
      }
      before_last = current;
    }
    if (const auto* last = std::get_if<Line>(&path.pieces.back())) {
      const Vec3 d_last = last->to - before_last;
      if (d_last.length() > 1e-30 && path_end(path).distance(path.start) < tolerance) {
        auto [outcome, normal] = mitre(d_last / d_last.length(), d_first / d_first.length());
        if (outcome == MitreOutcome::doubles_back) return unexpected(doubles_back_error());
        if (outcome == MitreOutcome::normal) closing = normal;
      }
    }
  }

  // Each piece is checked as it is reached and built once the whole path is known: its walls go
  // straight into the one builder of the body, and only the body's own two ends get caps.
  std::vector<sweep_common::PieceBuild> pieces;
  pieces.reserve(path.pieces.size());
  Vec3 current = path.start;
  // On a closed path with a corner at its start, the first piece begins on the closing mitre, the
  // same plane on which the last piece ends.
  Vec3 start_normal = closing ? *closing : frame.z;
  for (std::size_t i = 0; i < path.pieces.size(); ++i) {
    const Piece& piece = path.pieces[i];
    auto t = tangent_at(current, piece);
    if (!t) return unexpected(t.error());
    // A straight piece turns the frame into a corner only if another straight piece follows, so at
    // a corner beside an arc the frame still points the old way and the mismatch shows up here.
    if (!(t->dot(frame.z) >= square))
      return unexpected(sweep_error(
          "sweep: a corner next to a curved piece of the path is not mitred yet -- only straight pieces meet at "
          "corners"));
    // Without a mitre the piece is cut square to its own direction.
    Vec3 end_normal = *t;
    if (const auto* line = std::get_if<Line>(&piece)) {
      const Vec3 p = line->to;
      std::optional<Vec3> turn_to;
      if (i + 1 < path.pieces.size()) {
        if (const auto* next = std::get_if<Line>(&path.pieces[i + 1])) {
          const Vec3 d_next = next->to - p;
          if (d_next.length() > 1e-30) {
            const Vec3 towards = d_next / d_next.length();
            auto [outcome, normal] = mitre(*t, towards);
            if (outcome == MitreOutcome::doubles_back) return unexpected(doubles_back_error());
            if (outcome == MitreOutcome::normal) end_normal = normal, turn_to = towards;
          }
        }
      } else if (closing && first_straight) {
        end_normal = *closing;
        turn_to = d_first / d_first.length();
      }
      // Such a plane runs along the direction of travel, so the walls would not reach it, and
      // slant_of would divide by almost zero.
      for (const Vec3& n : {start_normal, end_normal})
        if (std::fabs(frame.z.dot(n)) < 1e-9 * std::fmax(n.length(), 1e-300))
          return unexpected(sweep_error("sweep: a mitre plane holds the path"));
      // Both cuts are expressed in the frame as it stands before it moves, so one extrusion can
      // run between two tilted planes.
      const extrude::Slant from = slant_of(frame, {current, start_normal});
      const extrude::Slant to = slant_of(frame, {p, end_normal});
      auto solid = extrude::extrude_piece(profile, frame, from, to, open);
      if (!solid) return unexpected(solid.error());
      // The frame first advances by the length of the piece and then turns about the corner p, not
      // about its own origin, so a profile set off to one side of the path swings round the corner
      // with it.
      frame.origin = frame.origin + frame.z * p.distance(current);
      if (turn_to) {
        const Vec3 axis = t->cross(*turn_to);
        const double sine = axis.length();
        // atan2 of the sine and cosine also gives the right angle for corners sharper than 90
        // degrees. Going from z into x, the axis is y, the angle pi / 2, and frame.z ends up along
        // x.
        const double a = std::atan2(sine, t->dot(*turn_to));
        if (sine > 1e-30) {
          const Vec3 k = axis / sine;
          frame.origin = turn_about(frame.origin, p, k, a);
          frame.x = turn(frame.x, k, a);
          frame.y = turn(frame.y, k, a);
          frame.z = turn(frame.z, k, a);
        }
      }
      current = p;
      pieces.push_back(std::move(*solid));
    } else {
      const Arc& arc = std::get<Arc>(piece);
      const double axis_length = arc.axis.length();
      if (!(axis_length > 1e-30)) return unexpected(sweep_error("sweep: an arc's axis has no direction"));
      const Vec3 k = arc.axis / axis_length;
      if (!(arc.angle > 0) || arc.angle > full_turn)
        return unexpected(sweep_error("sweep: an arc's angle must be in (0, 2\u03c0]"));
      const Vec3 offset = current - arc.centre;
      const Vec3 r = offset - k * offset.dot(k);
      const double rl = r.length();
      if (!(rl > 1e-30)) return unexpected(sweep_error("sweep: an arc of no radius"));
      const Vec3 radial = r / rl;
      const Frame f = frame;
      const Vec3 c = arc.centre;
      // Rewrites the profile in the plane of the revolve: first the distance from the arc's axis,
      // then the height along it. With the frame's origin 10 out from the centre and frame.x along
      // radial, (2, 0) becomes (12, 0). The pair radial, k faces against the direction of travel,
      // so the map is a mirroring and arcs change sense.
      Profile mapped = map_profile(
          profile,
          [&](const Vec2& q) {
            const Vec3 placed = f.origin + f.x * q.x + f.y * q.y;
            return Vec2{(placed - c).dot(radial), (placed - c).dot(k)};
          },
          true);
      // The smallest sampled distance from the axis must stay above the tolerance. A round section
      // of radius 3 centred on an arc of radius 2 reaches -1, past the axis, and is refused.
      double reach = INFINITY;
      auto reach_of = [&](const Profile& loop) {
        for (const Vec2& q : loop.points(extrude::sample_steps))
          if (!std::isnan(q.x)) reach = std::fmin(reach, q.x);
      };
      reach_of(mapped);
      for (const Profile& hole : mapped.holes) reach_of(hole);
      if (!(reach > tolerance))
        return unexpected(sweep_error(
            "sweep: the path bends tighter than the profile reaches -- it would sweep through the arc's own centre"));
      const revolve::Axis axis{c.x, c.y, c.z, k.x, k.y, k.z};
      // The profile's crossing test ran on the sweep's own profile before the first piece. The
      // revolve lays the profile's first coordinate along the radial direction of the path.
      auto solid = revolve::revolve_piece(std::move(mapped), axis, radial, arc.angle, open);
      if (!solid) return unexpected(solid.error());
      // Frame and path point take the same turn, so the next piece finds its start and its tangent
      // where this one ended.
      frame.origin = turn_about(frame.origin, c, k, arc.angle);
      frame.x = turn(frame.x, k, arc.angle);
      frame.y = turn(frame.y, k, arc.angle);
      frame.z = turn(frame.z, k, arc.angle);
      current = turn_about(current, c, k, arc.angle);
      end_normal = frame.z;
      pieces.push_back(std::move(*solid));
    }
    // The end cut of this piece is the start cut of the next, which makes the walls of both end in
    // the same plane.
    start_normal = end_normal;
  }

  // Returning to the start is not enough to count as closed: the frame must also face its first
  // direction, or a closing mitre must join the two ends. Otherwise each end keeps its own cap.
  const bool closed = current.distance(path.start) < tolerance && (closing || frame.z.dot(initial_z) > square);
  const double weld = sweep_common::weld_for(rings, INFINITY);
  Topology topology = Topology::with_weld_tolerance(weld);
  TopologyRoom room;
  for (const sweep_common::PieceBuild& piece : pieces) {
    room.faces += piece.room.faces;
    room.loops += piece.room.loops;
    room.trims += piece.room.trims;
    room.pcurves += piece.room.pcurves;
    room.curves += piece.room.curves;
  }
  topology.reserve(room);
  // On a closed path neither cap is asked for, because the last piece ends where the first begins.
  for (std::size_t i = 0; i < pieces.size(); ++i)
    pieces[i].build(topology, i == 0 && !closed, i + 1 == pieces.size() && !closed);
  return std::move(topology).finish();
}

Swept sweep(const Profile& profile, const Frame& frame, const Path& path) {
  return sweep_with(profile, frame, path, false);
}

// Takes a chain that need not close. A profile without segments is refused here because the
// crossing test, which sweep relies on, does not run for an open sweep.
Swept sweep_open(const Profile& profile, const Frame& frame, const Path& path) {
  if (profile.segments.empty()) return unexpected(sweep_error("sweep: the profile has no segment to sweep"));
  return sweep_with(profile, frame, path, true);
}

// Sweeps a circular section centred on the start of the path and square to its first piece. A
// thickness of zero gives a rod; otherwise the hole has radius - thickness, so radius 5 with
// thickness 1 leaves a bore of radius 4.
Swept pipe(const Path& path, double radius, double thickness) {
  if (!(radius > 0) || !std::isfinite(radius))
    return unexpected(BuildError::fixed(Kind::degenerate_dimension, "pipe: the radius must be positive and finite"));
  if (!(thickness >= 0 && thickness < radius))
    return unexpected(BuildError::fixed(
        Kind::degenerate_dimension, "pipe: the thickness must be zero (a rod) or positive and less than the radius"));
  if (path.pieces.empty()) return unexpected(sweep_error("pipe: the path has no pieces"));
  Vec3 d;
  if (const auto* line = std::get_if<Line>(&path.pieces.front()))
    d = line->to - path.start;
  else {
    const Arc& arc = std::get<Arc>(path.pieces.front());
    // Axis cross radius is the arc's direction of travel; its length does not matter, as d is
    // normalised below.
    d = arc.axis.cross(path.start - arc.centre);
  }
  const double length = d.length();
  if (!(length > 1e-30)) return unexpected(sweep_error("pipe: the path's first piece has no length"));
  const Vec3 n = d / length;
  const Vec3 x = orvalinth::math::orthonormal_basis(n).first;
  // With x square to n, x cross (n cross x) is n again, which gives the right-handed frame that
  // sweep_with demands, with z along the path.
  const Frame frame{path.start, x, n.cross(x), n};
  auto ring = [](double r) {
    Profile p;
    p.start = {r, 0};
    p.segments = {profile::Arc{{-r, 0}, {0, 0}, true}, profile::Arc{{r, 0}, {0, 0}, true}};
    return p;
  };
  Profile section = ring(radius);
  if (thickness > 0) section.holes.push_back(ring(radius - thickness));
  return sweep_with(section, frame, path, false);
}

}  // namespace orvalinth_dravelmont::along
