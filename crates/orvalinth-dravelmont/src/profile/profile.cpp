/*
 * Turns plane outlines, held as a start point and a chain of segments, into points, splines,
 * Bezier runs, parts and reversed copies. A segment stores its end and shape but not where it
 * begins, so loops over a chain carry a running point, pass it to the segment's methods and then
 * replace it with the segment's end. Lines and arcs are worked out directly, while the free-form
 * kinds go through spline(), which puts the start back in front of the stored points and gives
 * them one common NURBS form. Profile methods build on these segment methods; some take in the
 * holes and others see the outer loop alone.
 */
#include "orvalinth_dravelmont/profile.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_dravelmont::profile {

using orvalinth::overloaded;
using orvalinth::math::Vec3;

namespace {

// An arc part turning less than this becomes a line: its end could round onto its start.
constexpr double least_arc_turn = 1e-9;

// NurbsCurve holds points in space, so plane points get z = 0 on the way in and lose z again
// through flat.
Vec3 lift(const Vec2& p) { return {p.x, p.y, 0.0}; }
Vec2 flat(const Vec3& p) { return {p.x, p.y}; }

Vec2 on_circle(const Vec2& centre, double r, double angle) {
  return {centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)};
}

// The curve of a spline and its domain.
struct SplineCurve {
  NurbsCurve curve;
  // The parameter range the curve may be evaluated on; both ends stay 0 while valid is false.
  double u0 = 0, u1 = 0;
  bool valid = false;
};

// The domain runs from knots[degree] to knots[point count]. A cubic with 4 points and knots
// 0,0,0,0,1,1,1,1 gives knots[3] = 0 and knots[4] = 1.
SplineCurve spline_curve(const Spline& spline) {
  SplineCurve out{spline.curve(), 0, 0, false};
  out.valid = out.curve.is_valid();
  // The knots are indexed after the check because an invalid curve may have too few of them.
  if (out.valid) {
    out.u0 = out.curve.knots[out.curve.degree];
    out.u1 = out.curve.knots[out.curve.points.size()];
  }
  return out;
}

// A count from a ceiling: negative and NaN give 0, too large the largest count.
std::size_t count_of(double value) { return orvalinth::saturating_cast<std::size_t>(std::ceil(value)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Splines

NurbsCurve Spline::curve() const {
  // The curve is built anew at each call, so code that needs many points should keep the result,
  // as SegmentPoints does.
  std::vector<Vec3> lifted;
  lifted.reserve(points.size());
  for (const Vec2& p : points) lifted.push_back(lift(p));
  return NurbsCurve::make(degree, std::move(lifted), weights, knots);
}

bool Spline::is_valid() const { return curve().is_valid(); }

// The radius is measured at the start, and a1 - a0 is the signed turn: positive counter-clockwise,
// negative clockwise. About the origin from (1,0) to (0,1), the angles are 0 and pi/2
// counter-clockwise, but 0 and pi/2 - 2 pi = -3 pi/2 clockwise.
ArcAngles arc_angles(const Vec2& start, const Arc& arc) noexcept {
  const Vec2 from = start - arc.centre, to = arc.to - arc.centre;
  const double a0 = std::atan2(from.y, from.x);
  double a1 = std::atan2(to.y, to.x);
  // Equal angles also take the extra turn, so an arc that ends on its own start is a full circle
  // and not an empty arc.
  if (arc.ccw && a1 <= a0) a1 += two_pi;
  if (!arc.ccw && a1 >= a0) a1 -= two_pi;
  return {from.length(), a0, a1};
}

// ---------------------------------------------------------------------------------------------
// Segments

std::string_view Segment::kind_name() const noexcept {
  // The variant's index picks the name, so this list must keep the order of its alternatives.
  static constexpr std::string_view names[] = {"Line", "Arc", "Bezier", "Conic", "Nurbs"};
  return names[kind.index()];
}

Vec2 Segment::end(const Vec2& start) const noexcept {
  // A NURBS segment without points ends where it starts, which lets a walk along the chain pass
  // over it.
  return std::visit(overloaded{[](const Line& s) { return s.to; }, [](const Arc& s) { return s.to; },
                               [](const Bezier& s) { return s.to; }, [](const Conic& s) { return s.to; },
                               [&](const NurbsSegment& s) { return s.points.empty() ? start : s.points.back(); }},
                    kind);
}

// Lines and arcs give nullopt; the other three kinds give a value even when its data makes no
// valid curve, so callers may dereference after is_free_form but must still check validity.
std::optional<Spline> Segment::spline(const Vec2& start) const {
  return std::visit(
      overloaded{[](const Line&) -> std::optional<Spline> { return std::nullopt; },
                 [](const Arc&) -> std::optional<Spline> { return std::nullopt; },
                 [&](const Bezier& s) -> std::optional<Spline> {
                   return Spline{{start, s.c1, s.c2, s.to}, std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1}, 3};
                 },
                 [&](const Conic& s) -> std::optional<Spline> {
                   // A conic is a quadratic with the weights 1, w, 1, so its weight acts on the
                   // middle control point alone.
                   return Spline{{start, s.control, s.to}, std::vector<double>{1.0, s.weight, 1.0}, {0, 0, 0, 1, 1, 1}, 2};
                 },
                 [&](const NurbsSegment& s) -> std::optional<Spline> {
                   // The stored points leave out the first one. Weights and knots are handed on
                   // unchanged, so they have to count the start as well.
                   Spline out{{start}, s.weights, s.knots, s.degree};
                   out.points.insert(out.points.end(), s.points.begin(), s.points.end());
                   return out;
                 }},
      kind);
}

// The result has to be drawn from this segment's old end, so a caller needs end(start) too. An arc
// keeps its centre and flips its direction; a conic keeps its control point and weight because its
// form is symmetric.
Segment Segment::reversed(const Vec2& start) const {
  return std::visit(overloaded{[&](const Line&) { return Segment(Line{start}); },
                               [&](const Arc& s) { return Segment(Arc{start, s.centre, !s.ccw}); },
                               [&](const Bezier& s) { return Segment(Bezier{s.c2, s.c1, start}); },
                               [&](const Conic& s) { return Segment(Conic{s.control, start, s.weight}); },
                               [&](const NurbsSegment& s) {
                                 // With start S and points A, B, C the new start is C, the loop
                                 // adds B and A, and S comes last.
                                 NurbsSegment out;
                                 // [start, points...] reversed without its first entry (the old end).
                                 for (std::size_t i = s.points.size(); i-- > 1;) out.points.push_back(s.points[i - 1]);
                                 if (!s.points.empty()) out.points.push_back(start);
                                 if (s.weights) out.weights = std::vector<double>(s.weights->rbegin(), s.weights->rend());
                                 if (!s.knots.empty()) {
                                   // Subtracting from first plus last mirrors the knots within the
                                   // same range and keeps them ascending: 0,0,0,1,3,3,3 becomes
                                   // 0,0,0,2,3,3,3.
                                   const double sum = s.knots.front() + s.knots.back();
                                   for (auto k = s.knots.rbegin(); k != s.knots.rend(); ++k) out.knots.push_back(sum - *k);
                                 }
                                 out.degree = s.degree;
                                 return Segment(std::move(out));
                               }},
                    kind);
}

// Only the end moves: control points, centre, weights and knots stay, so the shape near the end
// bends to meet the new point. An empty NURBS segment comes back unchanged.
Segment Segment::ending_at(const Vec2& end) const {
  return std::visit(overloaded{[&](const Line&) { return Segment(Line{end}); },
                               [&](const Arc& s) { return Segment(Arc{end, s.centre, s.ccw}); },
                               [&](const Bezier& s) { return Segment(Bezier{s.c1, s.c2, end}); },
                               [&](const Conic& s) { return Segment(Conic{s.control, end, s.weight}); },
                               [&](const NurbsSegment& s) {
                                 NurbsSegment out = s;
                                 if (!out.points.empty()) out.points.back() = end;
                                 return Segment(std::move(out));
                               }},
                    kind);
}

// Cuts out the part from t0 to t1 and returns its start point with the segment to draw from there.
// Both values are fractions of the parameter range, not of the length. The result is nullopt when
// a free-form curve lacks the knots or cannot be split.
std::optional<std::pair<Vec2, Segment>> Segment::portion(const Vec2& start, double t0, double t1) const {
  using Part = std::optional<std::pair<Vec2, Segment>>;
  return std::visit(
      overloaded{
          [&](const Line& s) -> Part {
            return std::pair{start + (s.to - start) * t0, Segment(Line{start + (s.to - start) * t1})};
          },
          [&](const Arc& s) -> Part {
            const ArcAngles a = arc_angles(start, s);
            // The turn is signed, so the same formula serves both directions: a turn of -pi with
            // t0 = 0.25 begins at a0 - pi/4.
            const double b0 = a.a0 + t0 * (a.a1 - a.a0), b1 = a.a0 + t1 * (a.a1 - a.a0);
            const Vec2 from = on_circle(s.centre, a.radius, b0), to = on_circle(s.centre, a.radius, b1);
            // Rebuilt from its end alone, a part this short could end on its own start and turn
            // into a full circle.
            if (!(std::fabs(b1 - b0) >= least_arc_turn)) return std::pair{from, Segment(Line{to})};
            return std::pair{from, Segment(Arc{to, s.centre, s.ccw})};
          },
          [&](const auto&) -> Part {
            const Spline spline = *this->spline(start);
            NurbsCurve curve = spline.curve();
            // Guards the two knot lookups below, whose indices are the degree and the number of
            // points.
            if (curve.knots.size() <= std::max(curve.degree, curve.points.size())) return std::nullopt;
            const double u0 = curve.knots[curve.degree], u1 = curve.knots[curve.points.size()];
            const double ua = u0 + t0 * (u1 - u0), ub = u0 + t1 * (u1 - u0);
            // The upper end is cut first, and ua is then used on what remains, so the halves must
            // keep the parameters of the whole curve. A cut within 1e-12 of a domain end is
            // skipped, as it would split off next to nothing.
            if (ub < u1 - 1e-12) {
              auto halves = orvalinth::nurbs::split(curve, ub);
              if (!halves) return std::nullopt;
              curve = std::move(halves->first);
            }
            if (ua > u0 + 1e-12) {
              auto halves = orvalinth::nurbs::split(curve, ua);
              if (!halves) return std::nullopt;
              curve = std::move(halves->second);
            }
            if (curve.points.empty()) return std::nullopt;
            const Vec2 from = flat(curve.points.front());
            // A part of a Bezier that still has four points and equal weights stays a Bezier;
            // other parts become NURBS segments, with weights kept just when they differ.
            const bool uniform = orvalinth::nurbs::has_uniform_weights(curve);
            if (uniform && std::holds_alternative<Bezier>(kind) && curve.points.size() == 4)
              return std::pair{from, Segment(Bezier{flat(curve.points[1]), flat(curve.points[2]), flat(curve.points[3])})};
            NurbsSegment out;
            // The first point is left out because it is returned as the start of the part.
            for (std::size_t i = 1; i < curve.points.size(); ++i) out.points.push_back(flat(curve.points[i]));
            if (!uniform) out.weights = curve.weights;
            out.knots = std::move(curve.knots);
            out.degree = curve.degree;
            return std::pair{from, Segment(std::move(out))};
          }},
      kind);
}

// Sets up a SegmentPoints for one point; to sample a segment many times, keep one and call at on
// it.
Vec2 Segment::point_at(const Vec2& start, double t) const { return SegmentPoints(*this, start).at(t); }

// Does the work that does not depend on t once: the angles of an arc, or the curve and domain of a
// free-form segment. An invalid spline leaves curve_ empty, which at tests for.
SegmentPoints::SegmentPoints(const Segment& segment, const Vec2& start) : segment_(segment), start_(start) {
  if (const auto* arc = std::get_if<Arc>(&segment.kind)) {
    arc_ = arc_angles(start, *arc);
  } else if (segment.is_free_form()) {
    SplineCurve c = spline_curve(*segment.spline(start));
    if (c.valid) {
      u0_ = c.u0;
      u1_ = c.u1;
      curve_ = std::move(c.curve);
    }
  }
}

Vec2 SegmentPoints::at(double t) const {
  return std::visit(overloaded{[&](const Line& s) { return start_ + (s.to - start_) * t; },
                               [&](const Arc& s) { return on_circle(s.centre, arc_.radius, arc_.a0 + t * (arc_.a1 - arc_.a0)); },
                               [&](const auto&) {
                                 // Without a valid curve the answer is the start for each t, so
                                 // sampling still yields a usable point.
                                 if (!curve_) return start_;
                                 return flat(curve_->point(u0_ + t * (u1_ - u0_)));
                               }},
                    segment_.kind);
}

std::vector<RationalBezier> Segment::beziers(const Vec2& start, const Frame& frame) const {
  const auto place = [&](const Vec2& p) { return frame.place(p.x, p.y, 0.0); };
  const auto straight = [&] { return std::vector<RationalBezier>{RationalBezier::line(place(start), place(end(start)))}; };
  return std::visit(
      overloaded{[&](const Line&) { return straight(); },
                 [&](const Arc& s) {
                   const ArcAngles a = arc_angles(start, s);
                   std::vector<RationalBezier> pieces = orvalinth::bezier::arc_to_beziers(
                       place(s.centre), frame.x, frame.y, a.radius, a.radius, a.a0, a.a1);
                   // The circle of the start's radius misses `to` when chaining moved the start;
                   // the last piece is shifted to end exactly on it, so that joined pieces close.
                   if (!pieces.empty()) {
                     RationalBezier& last = pieces.back();
                     const Vec3 shift = place(s.to) - last.points[3];
                     // The last handle moves by the same shift as the end, which keeps the
                     // direction in which the arc arrives.
                     last.points[2] = last.points[2] + shift;
                     last.points[3] = last.points[3] + shift;
                   }
                   return pieces;
                 },
                 [&](const auto&) {
                   const Spline spline = *this->spline(start);
                   std::vector<Vec3> placed;
                   placed.reserve(spline.points.size());
                   // Placing the control points places the whole curve, so the spline can be built
                   // in the frame straight away instead of moving its pieces afterwards.
                   for (const Vec2& p : spline.points) placed.push_back(place(p));
                   const NurbsCurve curve = NurbsCurve::make(spline.degree, std::move(placed), spline.weights, spline.knots);
                   if (!curve.is_valid()) return straight();
                   std::vector<RationalBezier> pieces;
                   for (auto& span : curve.beziers()) pieces.push_back(span.first);
                   return pieces;
                 }},
      kind);
}

// ---------------------------------------------------------------------------------------------
// Free functions of the module

double closing_tolerance(std::span<const Segment> segments, const Vec2& start) noexcept {
  // The tolerance grows with the largest coordinate among the segment ends and has a floor of
  // 1e-9: a loop reaching out to 500 gets 5e-7, and one that stays within 1 gets 1e-9. Control
  // points and the bulge of arcs are not looked at.
  double largest = std::fmax(1.0, std::fmax(std::fabs(start.x), std::fabs(start.y)));
  Vec2 at = start;
  for (const Segment& s : segments) {
    at = s.end(at);
    largest = std::fmax(largest, std::fmax(std::fabs(at.x), std::fabs(at.y)));
  }
  return 1e-9 * largest;
}

// Finds how many equal parameter steps keep the chords within the tolerance, estimated from the
// shape without sampling it. The result is at least 1.
std::size_t steps_within(const Segment& segment, const Vec2& start, double tolerance) {
  // NaN, zero and negative tolerances fail the comparison and become 1e-12, so the divisions below
  // have a positive divisor.
  const double tol = tolerance >= 1e-12 ? tolerance : 1e-12;
  const auto second_difference = [](const Vec2& a, const Vec2& b, const Vec2& c) { return (a - b * 2.0 + c).length(); };
  const std::size_t count = std::visit(
      overloaded{[](const Line&) -> std::size_t { return 1; },
                 [&](const Arc& s) -> std::size_t {
                   const ArcAngles a = arc_angles(start, s);
                   // A chord over the angle h strays from the circle by r (1 - cos(h/2)), solved
                   // here for h. With radius 10 and tolerance 0.1, h is 2 acos(0.99) = 0.283, and
                   // a full turn takes 22.2, so 23 steps. The floor of 1e-9 keeps h from being 0
                   // when tol / radius is lost in rounding.
                   const double per_step =
                       a.radius <= tol ? std::numbers::pi : std::fmax(2.0 * std::acos(1.0 - tol / a.radius), 1e-9);
                   return count_of(std::fabs(a.a1 - a.a0) / per_step);
                 },
                 [&](const Bezier& s) -> std::size_t {
                   // A cubic's second derivative is at most 6 d, and a chord over a step h strays
                   // by at most h squared / 8 times that, hence 0.75 d. With d = 4 and tolerance
                   // 0.05 this gives sqrt(60) = 7.7, so 8 steps.
                   const double d = std::fmax(second_difference(start, s.c1, s.c2), second_difference(s.c1, s.c2, s.to));
                   return count_of(std::sqrt(0.75 * d / tol));
                 },
                 [&](const Conic& s) -> std::size_t {
                   // The same estimate for a quadratic, whose second derivative is twice the
                   // second difference: 2 / 8 = 0.25.
                   return count_of(std::sqrt(0.25 * second_difference(start, s.control, s.to) / tol));
                 },
                 [&](const NurbsSegment& s) -> std::size_t {
                   std::vector<Vec2> polygon{start};
                   polygon.insert(polygon.end(), s.points.begin(), s.points.end());
                   double d = 0.0;
                   for (std::size_t i = 0; i + 2 < polygon.size(); ++i)
                     d = std::fmax(d, second_difference(polygon[i], polygon[i + 1], polygon[i + 2]));
                   // Degree 1 is counted as 2, since deg * (deg - 1) would otherwise be 0 and the
                   // bends of the polygon would not add steps.
                   const double deg = static_cast<double>(std::max<std::size_t>(s.degree, 2));
                   const std::size_t per_span = std::max<std::size_t>(count_of(std::sqrt(d * deg * (deg - 1) / 8.0 / tol)), 1);
                   std::size_t spans = 1;
                   const std::size_t k = s.knots.size();
                   // The first test keeps the unsigned subtraction from wrapping; the second asks
                   // whether there are inner knots.
                   if (s.degree < k && k - s.degree - 1 > s.degree + 1) {
                     // Repeated inner knots open one span together: degree 2 with knots
                     // 0,0,0,1,1,2,2,2 has two spans.
                     for (std::size_t i = s.degree + 1; i < k - s.degree - 1; ++i)
                       if (i == s.degree + 1 || !(s.knots[i] == s.knots[i - 1])) spans += 1;
                   }
                   // Saturates, because a wrapped product would come out as a small count and look
                   // cheap to callers that limit the work.
                   return orvalinth::sat_mul(per_span, spans);
                 }},
      segment.kind);
  // Coincident points and NaN give a count of 0, which callers could not divide by.
  return std::max<std::size_t>(count, 1);
}

// Three or more points are closed by a line back to the first unless the last already equals it
// exactly: A, B, C gives AB, BC and CA. Two points stay a single open line, and no points give an
// empty profile.
Profile lines_profile(std::span<const Vec2> points) {
  Profile out;
  if (points.empty()) return out;
  out.start = points.front();
  for (std::size_t i = 1; i < points.size(); ++i) out.segments.push_back(Line{points[i]});
  const Vec2& last = points.back();
  if (points.size() >= 3 && !(last.x == points.front().x && last.y == points.front().y))
    out.segments.push_back(Line{points.front()});
  return out;
}

bool has_invalid_spline(std::span<const Segment> segments, const Vec2& start) {
  Vec2 at = start;
  for (const Segment& s : segments) {
    // The dereference relies on spline() having a value for free-form kinds. The start goes in
    // because it is the curve's first control point.
    if (s.is_free_form() && !s.spline(at)->is_valid()) return true;
    at = s.end(at);
  }
  return false;
}

// Positive for a counter-clockwise ring: the unit square walked that way gives 2. The last point
// joins back to the first, so the ring need not repeat it, and an empty ring gives 0.
double twice_signed_area(std::span<const Vec2> ring) noexcept {
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % ring.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// Flips the answer at each side that a ray from q towards +x crosses, so the ring's direction does
// not matter.
bool inside_ring(std::span<const Vec2> ring, const Vec2& q) noexcept {
  bool inside = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % ring.size()];
    // Comparing with > on one end and its negation on the other counts a vertex level with q for
    // just one of two sides passing through it. It also rules out level sides before the division
    // by b.y - a.y.
    if ((a.y > q.y) != (b.y > q.y) && q.x < a.x + (b.x - a.x) * (q.y - a.y) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// ---------------------------------------------------------------------------------------------
// Profiles

Vec2 Profile::end() const noexcept {
  Vec2 at = start;
  for (const Segment& s : segments) at = s.end(at);
  return at;
}

// Gives the starts that the segments do not store, index for index, as point_on expects them.
std::vector<Vec2> Profile::segment_starts() const {
  std::vector<Vec2> starts;
  starts.reserve(segments.size());
  Vec2 at = start;
  for (const Segment& s : segments) {
    starts.push_back(at);
    at = s.end(at);
  }
  return starts;
}

// Samples the outer loop alone, with the same number of steps for each curved segment; 0 steps
// counts as 1.
std::vector<Vec2> Profile::points(std::size_t steps) const {
  const std::size_t c = std::max<std::size_t>(steps, 1);
  std::vector<Vec2> out{start};
  Vec2 at = start;
  for (const Segment& s : segments) {
    const Vec2 to = s.end(at);
    std::visit(overloaded{[&](const Line&) { out.push_back(to); },
                          [&](const Arc& arc) {
                            const ArcAngles a = arc_angles(at, arc);
                            for (std::size_t i = 1; i < c; ++i) {
                              const double t = static_cast<double>(i) / static_cast<double>(c);
                              out.push_back(on_circle(arc.centre, a.radius, a.a0 + t * (a.a1 - a.a0)));
                            }
                            // The stored end is used instead of an evaluated one, so that
                            // neighbouring segments meet exactly.
                            out.push_back(to);
                          },
                          [&](const auto&) {
                            const SplineCurve curve = spline_curve(*s.spline(at));
                            // An invalid spline adds no inner points and appears as a straight
                            // step to its end.
                            if (curve.valid) {
                              for (std::size_t i = 1; i < c; ++i) {
                                const double t = static_cast<double>(i) / static_cast<double>(c);
                                out.push_back(flat(curve.curve.point(curve.u0 + t * (curve.u1 - curve.u0))));
                              }
                            }
                            out.push_back(to);
                          }},
               s.kind);
    at = to;
  }
  // Drops the closing point on exact equality alone; a loop that closes with a small gap keeps
  // both points, and outline deals with that case.
  if (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y) out.pop_back();
  return out;
}

// Gives one polyline for each loop that has segments, the outer loop first. A closed one repeats
// its first point at the end.
std::vector<Polyline> Profile::outline(std::size_t steps) const {
  std::vector<Polyline> out;
  const auto emit = [&](const Profile& loop) {
    if (loop.segments.empty()) return;
    const Profile bare{loop.segments, {}, loop.start};
    std::vector<Vec2> pts = bare.points(steps);
    double largest = 1.0;
    for (const Vec2& p : pts) largest = std::fmax(largest, std::fmax(std::fabs(p.x), std::fabs(p.y)));
    const double eps = 1e-9 * largest;
    const bool closed = loop.end().distance(loop.start) <= eps;
    if (closed) {
      // A last point that misses the start by a rounding error is replaced by the start itself, so
      // the polyline closes exactly without a tiny extra side.
      if (pts.size() >= 2 && pts.back().distance(loop.start) <= eps) pts.pop_back();
      pts.push_back(loop.start);
    }
    out.push_back({std::move(pts), closed});
  };
  emit(*this);
  for (const Profile& hole : holes) emit(hole);
  return out;
}

// The most demanding segment of the outer loop or the holes sets the step count for all of them.
// The cap of 4096 wins over the tolerance, which bounds the size of the result.
std::vector<Polyline> Profile::outline_within(double tolerance) const {
  std::size_t steps = 1;
  const auto visit = [&](const Profile& loop) {
    Vec2 at = loop.start;
    for (const Segment& s : loop.segments) {
      steps = std::max(steps, steps_within(s, at, tolerance));
      at = s.end(at);
    }
  };
  visit(*this);
  for (const Profile& hole : holes) visit(hole);
  return outline(std::min<std::size_t>(steps, 4096));
}

// Puts the pieces of one loop into one run, outer loop first. A loop without pieces adds no run,
// so a run's index need not match a hole's index.
std::vector<std::vector<RationalBezier>> Profile::beziers() const {
  std::vector<std::vector<RationalBezier>> runs;
  std::vector<RationalBezier> run;
  const Frame identity{};
  Vec2 at = start;
  for (const Segment& s : segments) {
    for (RationalBezier& piece : s.beziers(at, identity)) run.push_back(piece);
    at = s.end(at);
  }
  if (!run.empty()) runs.push_back(std::move(run));
  for (const Profile& hole : holes)
    for (auto& r : hole.beziers()) runs.push_back(std::move(r));
  return runs;
}

// Each segment needs its own old start to be reversed, so the walk runs forwards and the order is
// flipped afterwards. The holes are not carried over; a caller that needs them has to add them
// again.
Profile Profile::reversed() const {
  Profile out;
  Vec2 at = start;
  out.segments.reserve(segments.size());
  for (const Segment& s : segments) {
    out.segments.push_back(s.reversed(at));
    at = s.end(at);
  }
  std::reverse(out.segments.begin(), out.segments.end());
  out.start = at;
  return out;
}

// The starts must come from segment_starts of the same chain; the index is not checked.
Vec2 Profile::point_on(std::span<const Segment> segments, std::span<const Vec2> starts, std::size_t index, double t) {
  return segments[index].point_at(starts[index], t);
}

Profile Profile::with_hole(Profile profile, Profile hole) {
  profile.holes.push_back(std::move(hole));
  return profile;
}

}  // namespace orvalinth_dravelmont::profile
