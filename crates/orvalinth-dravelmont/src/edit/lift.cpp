/*
 * Turns the planar faces of a trimmed body into upright prisms and gathers them in one body. For a
 * planar face, its loops are read as runs of parameter curves or stored edge points, rewritten as
 * line, arc and free-form segments in the plane's own 2-D coordinates, and the resulting profile
 * is swept along the plane's z. Points that come with a known edge curve are located on that curve
 * first, so exact arcs and splines replace the samples where that works and a polyline stands in
 * where it does not. The segments are stored as a start point plus a chain of end points, so
 * pieces have to be added in loop order. Errors travel back up as results, while surfaces that are
 * not planes are passed over.
 */
#include "orvalinth_dravelmont/lift.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <variant>

#include "foundation/angles.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth_dravelmont/extrude.hpp"

namespace orvalinth_dravelmont::lift {

namespace {

using orvalinth::unexpected;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth_brep::EdgeId;
using orvalinth_brep::Index;
using profile::Arc;
using profile::Line;
using profile::NurbsSegment;
using profile::Profile;
using profile::Segment;
namespace geo = orvalinth::nurbs::geometry;

using Homogeneous = std::array<double, 4>;
using Segments = std::pair<Vec2, std::vector<Segment>>;

// The plane's frame: 2-D coordinates of a point are its offsets along x and y from the origin.
struct FaceFrame {
  // The coordinates are plain dot products, so x and y must be unit length and perpendicular for
  // 2-D distances to equal distances in space. z plays no part in the mapping; it is the direction
  // in which extrude_faces raises the profile.
  Vec3 o, x, y, z;
  // The offset along z is dropped, so a point slightly off the plane lands at its foot on the
  // plane.
  Vec2 to_2d(const Vec3& p) const { return {(p - o).dot(x), (p - o).dot(y)}; }
};

Vec2 xy(const Vec3& p) { return {p.x, p.y}; }

// An Unsupported curve carries its own description. For the others the name is looked up by the
// variant's index, so curve_kind_names must stay in the same order as the alternatives of Curve.
BuildError unsupported(const Curve& curve) {
  if (const auto* u = std::get_if<geo::Unsupported>(&curve))
    return BuildError::fixed_owned(BuildError::Kind::unsupported_curve, u->what);
  return BuildError::fixed_owned(BuildError::Kind::unsupported_curve,
                                 std::string(geo::curve_kind_names[curve.index()]));
}

// The sign of x cross y in the plane tells the sense of rotation: with x = (1, 0) and y = (0, -1)
// the product is -1, so growing angles run clockwise. A zero product counts as mirrored too.
bool mirrored_frame(const geo::Frame& f) { return f.x.x * f.y.y <= f.x.y * f.y.x; }

// An edge curve brought into the face frame (z = 0), or none.
std::optional<Curve> into_frame(const Curve& curve, const FaceFrame& frame) {
  if (const auto* line = std::get_if<geo::Line>(&curve)) {
    const Vec2 a = frame.to_2d(line->start), b = frame.to_2d(line->end);
    return Curve(geo::Line{{a.x, a.y, 0}, {b.x, b.y, 0}});
  }
  if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
    const Vec3 ax{circle->frame.x.dot(frame.x), circle->frame.x.dot(frame.y), 0};
    const Vec3 ay{circle->frame.y.dot(frame.x), circle->frame.y.dot(frame.y), 0};
    // A tilted circle would project to an ellipse, which a Circle cannot hold. An in-plane axis
    // length of 0.999 allows a tilt of about 2.5 degrees. The tests are negated so that NaN
    // lengths are refused as well.
    if (!(ax.length() >= 0.999) || !(ay.length() >= 0.999)) return std::nullopt;
    const Vec2 c = frame.to_2d(circle->frame.origin);
    // The third axis is computed from the projected pair, so a circle seen from behind keeps its
    // clockwise sense and its parameters still name the same points. The radius and range carry
    // over unchanged.
    return Curve(geo::Circle{circle->radius, circle->range, geo::Frame{{c.x, c.y, 0}, ax, ay, ax.cross(ay)}});
  }
  if (const auto* nurbs = std::get_if<NurbsCurve>(&curve)) {
    // Flattening is an affine map, so moving the control points alone is enough: weights and knots
    // stay valid and parameters keep their meaning.
    NurbsCurve flat = *nurbs;
    for (Vec3& p : flat.points) {
      const Vec2 q = frame.to_2d(p);
      p = {q.x, q.y, 0};
    }
    return Curve(std::move(flat));
  }
  return std::nullopt;
}

// Weighted coordinates let a rational curve be cut by plain linear interpolation; interpolating
// the unweighted points would change its shape wherever the weights differ.
Homogeneous lifted(const Vec3& p, double w) { return {p.x * w, p.y * w, p.z * w, w}; }

// Divides the weight back out and drops z. A weight that is practically zero has no finite point,
// so the origin is returned in place of a division by it.
Vec2 projected(const Homogeneous& h) {
  if (std::fabs(h[3]) > 1e-300) return {h[0] / h[3], h[1] / h[3]};
  return {0, 0};
}

// Cuts the stretch from s to e out of the curve as cubic Bezier segments. The work is done on the
// ascending interval and the result is turned round afterwards when s > e. The knot vector and
// degree written below rely on four control points for a piece.
orvalinth::Result<Segments, BuildError> nurbs_segments(const NurbsCurve& curve, double s, double e) {
  const double lo = std::min(s, e), hi = std::max(s, e);
  std::vector<std::pair<std::array<Vec2, 4>, std::array<double, 4>>> pieces;
  for (const auto& [piece, span] : curve.beziers()) {
    const auto [a, b] = span;
    // Pieces that merely touch the interval at an end are skipped, since they would give segments
    // of no length.
    if (!(b > lo + 1e-12 && a < hi - 1e-12)) continue;
    const double u0 = std::clamp((lo - a) / (b - a), 0.0, 1.0);
    const double u1 = std::clamp((hi - a) / (b - a), 0.0, 1.0);
    std::vector<Homogeneous> h;
    for (std::size_t i = 0; i < 4; ++i) h.push_back(lifted(piece.points[i], piece.weights[i]));
    auto right = split(h, u0).second;
    // After the first cut the right part runs from 0 to 1 again, so the upper end must be
    // rescaled. Keeping 0.25 to 0.75 of a piece means cutting at 0.25 and then at 0.5 / 0.75 = 2/3
    // of the remainder. When u0 is 1 nothing remains, and 0 avoids dividing by zero.
    const double rest = std::fabs(1 - u0) < 1e-15 ? 0.0 : (u1 - u0) / (1 - u0);
    auto part = split(right, rest).first;
    std::array<Vec2, 4> points;
    std::array<double, 4> weights;
    for (std::size_t i = 0; i < 4; ++i) {
      points[i] = projected(part[i]);
      weights[i] = part[i][3];
    }
    pieces.emplace_back(points, weights);
  }
  if (pieces.empty())
    return unexpected(BuildError::fixed(BuildError::Kind::degenerate_profile,
                                        "extrude_faces: a trim on a NURBS spans none of it"));
  // Running backwards needs both the order of the pieces and the order inside each piece reversed;
  // doing one without the other would break the chain. Weights must follow their points.
  if (s > e) {
    std::reverse(pieces.begin(), pieces.end());
    for (auto& [points, weights] : pieces) {
      std::reverse(points.begin(), points.end());
      std::reverse(weights.begin(), weights.end());
    }
  }
  // A segment stores three points but four weights, because its first point is the end of the
  // segment before it, or this start.
  Segments out{pieces.front().first[0], {}};
  for (const auto& [points, weights] : pieces)
    out.second.push_back(Segment(NurbsSegment{{points[1], points[2], points[3]},
                                              std::vector<double>(weights.begin(), weights.end()),
                                              {0, 0, 0, 0, 1, 1, 1, 1},
                                              3}));
  return out;
}

// One stretch of a loop: a trim's parameter curve, or stored points with their edge curve.
struct CurveRun {
  // Index into the body's pcurves, already checked when the run is made. These curves are used as
  // they are, without the mapping that stored points go through, so they must already be in the
  // face's coordinates.
  Index pcurve;
  double t0, t1;
  bool reversed;
};
struct PointRun {
  // Index into the body's edge curves, which is checked only in point_run; without a usable curve
  // the points are joined by straight lines.
  std::optional<Index> curve;
  std::vector<Vec2> points;
};
using Run = std::variant<CurveRun, PointRun>;

// Starts at the second point because the first is already the start held by `out`.
void polyline(const std::vector<Vec2>& points, Segments& out) {
  for (std::size_t i = 1; i < points.size(); ++i) out.second.push_back(Segment(Line{points[i]}));
}

// Appends `more` to `out`, taking its start when `out` has no start yet.
void extend(Segments& out, bool& started, Segments more) {
  // Once a start exists, that of a later piece is discarded and its first segment simply continues
  // from the previous end. Small differences between neighbouring trims therefore close up instead
  // of leaving a gap.
  if (!started) {
    out.first = more.first;
    started = true;
  }
  for (Segment& s : more.second) out.second.push_back(std::move(s));
}

// Replaces sampled points on a circle by arcs. It needs at least two points, which point_run
// ensures, and takes the direction of travel from the first two, so they must be less than half a
// turn apart.
orvalinth::Result<orvalinth::Unit, BuildError> circle_run(const geo::Circle& circle, const Curve& curve,
                                                          const std::vector<Vec2>& pts, Segments& out,
                                                          bool& started) {
  const auto tf = param_on(curve, pts.front().x, pts.front().y);
  const auto ts = param_on(curve, pts[1].x, pts[1].y);
  if (!tf || !ts) {
    Segments line{pts.front(), {}};
    polyline(pts, line);
    extend(out, started, std::move(line));
    return orvalinth::Unit{};
  }
  // The step is brought into the range above -pi up to pi so that crossing the angle's seam does
  // not flip the direction. From 6.0 to 0.2 the raw step is -5.8, which becomes about +0.48: a
  // short step forwards.
  double d = std::fmod(*ts - *tf, two_pi);
  if (d > std::numbers::pi) d -= two_pi;
  if (d <= -std::numbers::pi) d += two_pi;
  const bool ccw = (d > 0) != mirrored_frame(circle.frame);
  const Vec2 centre = xy(circle.frame.origin);
  Segments arcs{pts.front(), {}};
  // When a run of three or more points returns to its start, it is a full circle. One arc with
  // equal ends would not say that, so it is written as two halves through the opposite point.
  if (pts.size() < 3 || (pts.back() - pts.front()).length() >= 1e-9) {
    arcs.second.push_back(Segment(Arc{pts.back(), centre, ccw}));
  } else {
    arcs.second.push_back(Segment(Arc{xy(curve.point(d > 0 ? *tf + std::numbers::pi : *tf - std::numbers::pi)),
                                      centre, ccw}));
    arcs.second.push_back(Segment(Arc{pts.front(), centre, ccw}));
  }
  extend(out, started, std::move(arcs));
  return orvalinth::Unit{};
}

// Replaces sampled points on a spline by stretches of the spline itself, falling back to the
// polyline when a point cannot be placed on the curve. It expects the curve already flattened into
// the face frame and at least two points.
orvalinth::Result<orvalinth::Unit, BuildError> nurbs_run(const NurbsCurve& nurbs, const Curve& curve,
                                                         const std::vector<Vec2>& pts, Segments& out, bool& started) {
  const auto as_polyline = [&] {
    Segments line{pts.front(), {}};
    polyline(pts, line);
    extend(out, started, std::move(line));
    return orvalinth::Result<orvalinth::Unit, BuildError>(orvalinth::Unit{});
  };
  const auto tf = param_on(curve, pts.front().x, pts.front().y);
  const auto tl = param_on(curve, pts.back().x, pts.back().y);
  if (!tf || !tl) return as_polyline();
  // The two knots read next bound the curve's valid parameters; this test keeps both lookups
  // inside the knot vector.
  if (nurbs.knots.size() <= std::max(nurbs.degree, nurbs.points.size())) return as_polyline();
  const double lo = nurbs.knots[nurbs.degree], hi = nurbs.knots[nurbs.points.size()];
  // The smallest parameter stretch worth keeping, relative to the domain but never below 1e-9.
  const double span = hi - lo, step = std::max(span, 1.0) * 1e-9;
  std::vector<double> breaks;
  if (pts.size() <= 2 || nurbs.point(lo).distance(nurbs.point(hi)) >= 1e-9) {
    breaks = {*tf, *tl};
  } else {
    const auto ts = param_on(curve, pts[1].x, pts[1].y);
    if (!ts) return as_polyline();
    // On a closed curve the end parameters alone do not tell which way round the run goes, so the
    // second point decides. With a span of 1, a step from 0.1 to 0.9 is 0.8, more than half, and
    // is read as going backwards.
    double d = std::fmod(*ts - *tf, span);
    if (d < 0) d += std::fabs(span);
    const bool forward = d < span / 2;
    if ((pts.back() - pts.front()).length() >= 1e-9) {
      if ((*tf > *tl) == forward)
        breaks = forward ? std::vector<double>{*tf, hi, lo, *tl} : std::vector<double>{*tf, lo, hi, *tl};
      else
        breaks = {*tf, *tl};
    } else if (std::fabs(*tf - lo) < step) {
      // The whole closed curve as one free-form segment.
      std::vector<Vec3> points = nurbs.points;
      std::vector<double> weights = nurbs.weights;
      std::vector<double> knots = nurbs.knots;
      if (!forward) {
        std::reverse(points.begin(), points.end());
        std::reverse(weights.begin(), weights.end());
        const double k0 = knots.front(), k1 = knots.back();
        std::reverse(knots.begin(), knots.end());
        // Mirrors the knots within their own range so that they ascend again after the reversal:
        // 0, 0, 0, 0, 0.3, 1, 1, 1, 1 becomes 0, 0, 0, 0, 0.7, 1, 1, 1, 1.
        for (double& k : knots) k = k0 + k1 - k;
      }
      std::vector<Vec2> after;
      for (std::size_t i = 1; i < points.size(); ++i) after.push_back(xy(points[i]));
      Segments whole{xy(points.front()), {}};
      whole.second.push_back(Segment(NurbsSegment{std::move(after), std::move(weights), std::move(knots),
                                                  nurbs.degree}));
      extend(out, started, std::move(whole));
      return orvalinth::Unit{};
    } else {
      breaks = forward ? std::vector<double>{*tf, hi, lo, *tf} : std::vector<double>{*tf, lo, hi, *tf};
    }
  }
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    // Stretches this short are left out because nurbs_segments reports an interval that covers
    // nothing as an error.
    if (!(std::fabs(breaks[i + 1] - breaks[i]) >= step)) continue;
    auto piece = curve_segments(curve, false, breaks[i], breaks[i + 1]);
    if (!piece) return unexpected(piece.error());
    extend(out, started, std::move(*piece));
  }
  return orvalinth::Unit{};
}

// Chooses how a run of points is drawn. No points add nothing, and a single point can at most
// supply the start. Otherwise the edge curve is tried first, with the polyline as the last resort.
orvalinth::Result<orvalinth::Unit, BuildError> point_run(const TrimmedBrep& body, const FaceFrame& frame,
                                                         const PointRun& run, Segments& out, bool& started) {
  const auto& pts = run.points;
  if (pts.empty()) return orvalinth::Unit{};
  if (pts.size() == 1) {
    extend(out, started, Segments{pts.front(), {}});
    return orvalinth::Unit{};
  }
  std::optional<Curve> curve;
  if (run.curve && *run.curve < body.edge_curves.size()) curve = into_frame(body.edge_curves[*run.curve], frame);
  if (curve) {
    if (const auto* circle = std::get_if<geo::Circle>(&*curve)) return circle_run(*circle, *curve, pts, out, started);
    if (const auto* nurbs = std::get_if<NurbsCurve>(&*curve)) return nurbs_run(*nurbs, *curve, pts, out, started);
    // What remains here is a line, so its two end parameters are enough and the points between
    // them are not needed.
    const auto tf = param_on(*curve, pts.front().x, pts.front().y);
    const auto tl = param_on(*curve, pts.back().x, pts.back().y);
    if (tf && tl) {
      auto piece = curve_segments(*curve, false, *tf, *tl);
      if (!piece) return unexpected(piece.error());
      extend(out, started, std::move(*piece));
      return orvalinth::Unit{};
    }
  }
  Segments line{pts.front(), {}};
  polyline(pts, line);
  extend(out, started, std::move(line));
  return orvalinth::Unit{};
}

// A loop's boundary in the face frame; none when it keeps no area-bounding segments.
orvalinth::Result<std::optional<Profile>, BuildError> loop_profile(const TrimmedBrep& body, const FaceFrame& frame,
                                                                   const orvalinth_brep::trimmed_brep::TrimmedLoop& loop) {
  // Runs are collected before anything is drawn, because neighbouring trims on one edge curve have
  // to be seen together: a circle split over two trims is recognised as closed only once its
  // points are joined. The trim indices are used unchecked here; extrude_faces has tested them.
  std::vector<Run> runs;
  for (Index t : loop.trims) {
    const auto& trim = body.trims[t];
    if (trim.pcurve && *trim.pcurve < body.pcurves.size() && body.pcurves[*trim.pcurve]) {
      runs.push_back(CurveRun{*trim.pcurve, trim.t0, trim.t1, trim.against_edge});
      continue;
    }
    if (!trim.points || *trim.points >= body.edge_points.size()) continue;
    std::vector<Vec2> pts;
    for (const Vec3& p : body.edge_points[*trim.points]) pts.push_back(frame.to_2d(p));
    // Stored points follow the edge, so a trim that runs against it needs them in reverse to keep
    // the loop's direction.
    if (trim.against_edge) std::reverse(pts.begin(), pts.end());
    auto* last = runs.empty() ? nullptr : std::get_if<PointRun>(&runs.back());
    if (last && last->curve && trim.curve && *last->curve == *trim.curve) {
      // The first point is left out because it repeats the last point of the run being extended.
      last->points.insert(last->points.end(), pts.begin() + (pts.empty() ? 0 : 1), pts.end());
    } else {
      runs.push_back(PointRun{trim.curve, std::move(pts)});
    }
  }
  Segments out{{0, 0}, {}};
  bool started = false;
  for (const Run& run : runs) {
    if (const auto* c = std::get_if<CurveRun>(&run)) {
      auto piece = curve_segments(*body.pcurves[c->pcurve], c->reversed, c->t0, c->t1);
      if (!piece) return unexpected(piece.error());
      extend(out, started, std::move(*piece));
    } else if (auto ok = point_run(body, frame, std::get<PointRun>(run), out, started); !ok) {
      return unexpected(ok.error());
    }
  }
  auto& segments = out.second;
  // A straight segment back to the start is implied by the profile being closed, so it is dropped:
  // a square traced with four lines keeps three. Curved closing segments stay, since their shape
  // would be lost.
  if (!segments.empty() && segments.back().is_line() &&
      (std::get<Line>(segments.back().kind).to - out.first).length() < 1e-9)
    segments.pop_back();
  if (segments.empty() || (segments.size() == 1 && !segments.front().is_free_form()))
    return std::optional<Profile>{};
  Profile p;
  p.start = out.first;
  p.segments = std::move(segments);
  return std::optional<Profile>(std::move(p));
}

}  // namespace

// De Casteljau's construction: every level interpolates between neighbours, the first entries form
// the left part and the last entries the right part. For single coordinates 0, 4, 4, 8 at 0.5 the
// levels are 2, 4, 6, then 3, 5, then 4, giving 0, 2, 3, 4 and 4, 5, 6, 8. Both parts have as many
// points as the input and share the cut point.
std::pair<std::vector<Homogeneous>, std::vector<Homogeneous>> split(const std::vector<Homogeneous>& points, double t) {
  std::vector<Homogeneous> left, right_reversed, level = points;
  while (!level.empty()) {
    left.push_back(level.front());
    right_reversed.push_back(level.back());
    std::vector<Homogeneous> next;
    for (std::size_t i = 0; i + 1 < level.size(); ++i) {
      Homogeneous q;
      for (std::size_t k = 0; k < 4; ++k) q[k] = level[i][k] + (level[i + 1][k] - level[i][k]) * t;
      next.push_back(q);
    }
    level = std::move(next);
  }
  std::reverse(right_reversed.begin(), right_reversed.end());
  return {std::move(left), std::move(right_reversed)};
}

// Finds the parameter of a point that is taken to lie on the curve; its distance from the curve is
// not tested. The curve must already be in the 2-D frame. None means that no parameter could be
// worked out, and the callers then draw straight lines.
std::optional<double> param_on(const Curve& curve, double x, double y) {
  if (const auto* line = std::get_if<geo::Line>(&curve)) {
    const Vec2 a = xy(line->start), b = xy(line->end), d = b - a;
    const double len2 = d.dot(d);
    if (!(len2 > 0)) return std::nullopt;
    // The foot of the point on the line, 0 at the start and 1 at the end, without clamping: on a
    // line from (0, 0) to (4, 0) the point (1, 5) gives 0.25.
    return (Vec2{x, y} - a).dot(d) / len2;
  }
  if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
    const auto& f = circle->frame;
    // The angle is measured from the circle's own x axis, and its sign is turned for a mirrored
    // frame, whose parameter grows clockwise.
    double t = std::atan2(y - f.origin.y, x - f.origin.x) - std::atan2(f.x.y, f.x.x);
    if (f.x.x * f.y.y < f.x.y * f.y.x) t = -t;
    if (!std::isfinite(t) || !std::isfinite(circle->range.first) || !std::isfinite(circle->range.second))
      return std::nullopt;
    // Bounded: a range far from zero would otherwise take forever to reach.
    for (int i = 0; i < 64 && t < circle->range.first - 1e-9; ++i) t += two_pi;
    // A point off a partial arc can still end up outside the range: with a range of 0 to pi, -pi/2
    // is raised to 3pi/2 and then lowered to -pi/2 again.
    for (int i = 0; i < 64 && t > circle->range.second + 1e-9; ++i) t -= two_pi;
    return t;
  }
  if (const auto* nurbs = std::get_if<NurbsCurve>(&curve)) return nurbs->nearest_parameter({x, y, 0});
  return std::nullopt;
}

// Shared by parameter curves and flattened edge curves. Direction is carried by the order of the
// two parameters, so `reversed` merely swaps them, and t0 may be larger than t1 to begin with.
orvalinth::Result<Segments, BuildError> curve_segments(const Curve& curve, bool reversed, double t0, double t1) {
  const double s = reversed ? t1 : t0, e = reversed ? t0 : t1;
  if (std::holds_alternative<geo::Line>(curve)) {
    Segments out{xy(curve.point(s)), {}};
    out.second.push_back(Segment(Line{xy(curve.point(e))}));
    return out;
  }
  if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
    const auto& f = circle->frame;
    // Two reversals cancel: a clockwise frame walked from a higher to a lower parameter is
    // counter-clockwise in the plane. In an ordinary frame, going from pi to 0 gives a clockwise
    // arc.
    const bool ccw = (f.x.x * f.y.y > f.x.y * f.y.x) != (e < s);
    Segments out{xy(curve.point(s)), {}};
    out.second.push_back(Segment(Arc{xy(curve.point(e)), xy(f.origin), ccw}));
    return out;
  }
  if (const auto* nurbs = std::get_if<NurbsCurve>(&curve)) return nurbs_segments(*nurbs, s, e);
  return unexpected(unsupported(curve));
}

// Places one body beside another by shifting the second one's indices. The two stay topologically
// separate: no edge is shared or welded, even where they touch.
void append(TrimmedBrep& target, TrimmedBrep other) {
  std::optional<EdgeId> largest;
  for (const auto& trim : target.trims)
    if (trim.edge) largest = std::max(largest.value_or(0), *trim.edge);
  // Edge ids are labels, not positions in a list, so the offset comes from the largest one in use:
  // if the target's trims go up to edge 11, edge 0 of the other becomes 12.
  const EdgeId edge_offset = largest ? *largest + 1 : 0;
  // These sizes must be taken before the lists grow, because they are the amounts by which the
  // other body's indices move.
  const Index pcurves = target.pcurves.size(), points = target.edge_points.size(),
              curves = target.edge_curves.size(), surfaces = target.surfaces.size(), trims = target.trims.size(),
              loops = target.loops.size();
  for (auto& c : other.pcurves) target.pcurves.push_back(std::move(c));
  for (auto& p : other.edge_points) target.edge_points.push_back(std::move(p));
  for (auto& c : other.edge_curves) target.edge_curves.push_back(std::move(c));
  for (auto& s : other.surfaces) target.surfaces.push_back(std::move(s));
  for (auto trim : other.trims) {
    if (trim.pcurve) *trim.pcurve += pcurves;
    if (trim.points) *trim.points += points;
    if (trim.edge) *trim.edge += edge_offset;
    if (trim.curve) *trim.curve += curves;
    target.trims.push_back(trim);
  }
  for (auto& loop : other.loops) {
    for (Index& t : loop.trims) t += trims;
    target.loops.push_back(std::move(loop));
  }
  for (auto& face : other.faces) {
    if (face.surface) *face.surface += surfaces;
    for (Index& l : face.loops) l += loops;
    target.faces.push_back(std::move(face));
  }
  for (const auto& [edge, tolerance] : other.edge_tolerances) target.edge_tolerances[edge + edge_offset] = tolerance;
  for (const auto& [trim, ends] : other.trim_ends) target.trim_ends[trim + trims] = ends;
  for (EdgeId edge : other.on_curve_edges) target.on_curve_edges.insert(edge + edge_offset);
  for (auto& note : other.notes) target.notes.push_back(std::move(note));
  // The stored bounds were for the target before it grew, so they are cleared.
  target.bounds.reset();
}

// Raises along the plane's z and does not look at a face's reversed flag, so a caller that wants
// the outward side must choose the sign itself; push_pull_with negates the distance for reversed
// faces.
orvalinth::Result<TrimmedBrep, BuildError> extrude_faces(const TrimmedBrep& body, double height) {
  std::optional<TrimmedBrep> result;
  for (std::size_t f = 0; f < body.faces.size(); ++f) {
    const auto& face = body.faces[f];
    if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface]) continue;
    const auto* plane = std::get_if<geo::Plane>(&*body.surfaces[*face.surface]);
    if (!plane) continue;
    const FaceFrame frame{plane->frame.origin, plane->frame.x, plane->frame.y, plane->frame.z};
    std::optional<Profile> outer;
    for (Index l : face.loops) {
      // The loop index is tested before its trims are read, and all the trims before loop_profile
      // uses them. A bad index ends the whole call, unlike a missing surface, which only skips the
      // face.
      bool inside = l < body.loops.size();
      if (inside)
        for (Index t : body.loops[l].trims) inside = inside && t < body.trims.size();
      if (!inside)
        return unexpected(BuildError::fixed_owned(
            BuildError::Kind::degenerate_profile,
            "extrude_faces: face " + std::to_string(f) + " names a loop or trim the body does not have"));
      auto loop = loop_profile(body, frame, body.loops[l]);
      if (!loop) return unexpected(loop.error());
      if (!*loop) continue;
      // The first loop that yields a profile becomes the outer boundary and later ones become
      // holes, so a face must list its outer loop first.
      if (!outer)
        outer = std::move(**loop);
      else
        outer->holes.push_back(std::move(**loop));
    }
    if (!outer) continue;
    if (height == 0 || !std::isfinite(height))
      return unexpected(
          BuildError::fixed(BuildError::Kind::degenerate_sweep, "extrude: height must be nonzero and finite"));
    // A negative height moves the base down instead of sweeping backwards, so the sweep itself
    // runs upwards in both cases. A height of -3 puts the base at -3 along z and sweeps from 0 to
    // 3, ending on the face's plane.
    const geo::Frame placed{frame.o + frame.z * std::min(height, 0.0), frame.x, frame.y, frame.z};
    auto prism = extrude::extrude_between(*outer, placed, extrude::Slant{0, 0, 0}, extrude::Slant{0, 0, std::fabs(height)});
    if (!prism) return unexpected(prism.error());
    if (!result)
      result = std::move(*prism);
    else
      append(*result, std::move(*prism));
  }
  if (!result)
    return unexpected(
        BuildError::fixed(BuildError::Kind::degenerate_profile, "extrude_faces: no planar face to raise"));
  return std::move(*result);
}

}  // namespace orvalinth_dravelmont::lift
