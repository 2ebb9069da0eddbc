/*
 * Finds where 3D points fall on curves and surfaces, in parameters, and what the surface normal is
 * there. For curves, nurbs_extent turns a run of points into a parameter range and param_on places
 * a point within such a range, both allowing for the seam of a closed curve. NURBS curve queries
 * go through CurveAnswers, which caches its results under a lock; functions that are given none
 * build a temporary one. For surfaces, invert_for_normal turns a point into parameters,
 * normal_if_defined gives the normal where one exists, and poles_of supplies the collapsed sides
 * that take_free_parameter_from_neighbours needs. An empty optional means there is no answer.
 */
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/trims.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <variant>

namespace orvalinth_brep::trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Aabb;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// span() is signed, so code that derives a tolerance or a step width from it takes the absolute
// value first.
struct Domain {
  double d0 = 0, d1 = 0;
  double span() const { return d1 - d0; }
};

Domain domain_of(const NurbsCurve& curve) {
  auto [a, b] = curve.domain();
  return {a, b};
}


// The tolerance is relative to the domain: on 0 to 4, a parameter within 4e-9 of 0 or of 4 counts
// as an end.
bool at_end(double t, const Domain& d) {
  double tol = std::abs(d.span()) * 1e-9;
  return std::abs(t - d.d0) <= tol || std::abs(t - d.d1) <= tol;
}

// The angle of p about a circle or ellipse frame (radii divide the ellipse's coordinates).
double angle_of(const geo::Frame& frame, double rx, double ry, const Vec3& p) {
  Vec3 q = p - frame.origin;
  // Dividing by the radii yields the ellipse's parameter, not the geometric angle. With rx = 2 and
  // ry = 1, the local point (1.414, 0.707) gives pi/4. Circles pass 1 and 1, since atan2 ignores a
  // common scale. The result lies between -pi and pi, so callers add turns to reach their range.
  return std::atan2(q.dot(frame.y) / ry, q.dot(frame.x) / rx);
}

// Floored remainder into [0, 2 pi).
double turn(double a) {
  // fmod keeps the sign of its first argument: -pi/2 stays -pi/2 and needs the added turn to
  // become 3 pi/2.
  double r = std::fmod(a, two_pi);
  if (r < 0) r += two_pi;
  return r;
}

// Part absolute, part relative: 1e-9 at z = 0 and 1e-7 at z = 99, so a bound at zero still has
// some tolerance.
double slack(double z) { return (std::abs(z) + 1.0) * 1e-9; }

const Curve& basis_of(const Curve& curve) { return curve.untrimmed(); }

// Projects p onto the line through both ends: 0 at the start, 1 at the end, and not clamped, so
// points beyond the ends give values outside that range. A line of zero or NaN length has no
// parameter.
std::optional<double> line_param(const geo::Line& line, const Vec3& p) {
  Vec3 d = line.end - line.start;
  double len2 = d.length_squared();
  if (!(len2 > 0)) return std::nullopt;
  return (p - line.start).dot(d) / len2;
}

// Sweep of a circle or ellipse from the first to the last point (see restrict).
double arc_sweep(const geo::Frame& frame, double rx, double ry, std::span<const Vec3> points) {
  double a0 = angle_of(frame, rx, ry, points.front());
  double a1 = angle_of(frame, rx, ry, points.back());
  // g is the counter-clockwise sweep from first to last. The code below keeps it or replaces it
  // with g - 2 pi, the same end reached clockwise, so the result is signed.
  double g = turn(a1 - a0);
  constexpr double full_hi = 6.283185306179586;  // 2 pi - 1e-9
  // First and last at the same angle mean a whole turn, not an empty arc. Both limits are needed
  // because rounding can put the difference just above 0 or just below 2 pi.
  bool full = g <= 1e-9 || g >= full_hi;
  if (points.size() < 3) {
    if (full) return two_pi;
    // With nothing between the ends to show the direction, the shorter way is taken: from 0 to 3
    // pi/2 gives -pi/2.
    return g <= std::numbers::pi ? g : g - two_pi;
  }
  if (full) {
    // The ends coincide on a full turn, so the second point tells the direction: if it lies more
    // than half a turn ahead, the run went clockwise.
    double h = turn(angle_of(frame, rx, ry, points[1]) - a0);
    return h > std::numbers::pi ? -two_pi : two_pi;
  }
  // The middle point must lie on the chosen arc. With first at 0, last at pi/2 and middle at pi, h
  // = pi exceeds g = pi/2, so the sweep is -3 pi/2.
  double h = turn(angle_of(frame, rx, ry, points[points.size() / 2]) - a0);
  return (0 < h && h <= g) ? g : g - two_pi;
}

}  // namespace

// Results are cached by point_key, so points that share a key share the answer stored first.
double CurveAnswers::nearest(const Vec3& p) const {
  const solid::PointKey key = solid::point_key(p);
  {
    const std::lock_guard hold(lock_);
    if (auto found = nearest_.find(key); found != nearest_.end()) return found->second;
  }
  // Worked out outside the lock; two threads asking at once store the same answer.
  const double t = curve_->nearest_parameter(p);
  const std::lock_guard hold(lock_);
  // try_emplace leaves an existing entry alone, so a thread that finishes second does not
  // overwrite the first one's value.
  nearest_.try_emplace(key, t);
  return t;
}

// The length scale for closeness tests: the diagonal of a box around nine evenly spaced curve
// points. The floor of 1e-9 keeps tolerances derived from it above zero when all the samples
// coincide.
double CurveAnswers::closed_test_size() const {
  {
    const std::lock_guard hold(lock_);
    if (size_) return *size_;
  }
  const Domain d = domain_of(*curve_);
  Aabb box = Aabb::of_point(curve_->point(d.d0));
  for (int i = 1; i <= 8; ++i) box.add(curve_->point(d.d0 + i * d.span() / 8.0));
  const double size = std::fmax(box.diagonal(), 1e-9);
  const std::lock_guard hold(lock_);
  size_ = size;
  return size;
}

bool CurveAnswers::closed() const {
  {
    const std::lock_guard hold(lock_);
    if (closed_) return *closed_;
  }
  const Domain d = domain_of(*curve_);
  // closed_test_size takes lock_ itself, so it has to be called while this function does not hold
  // it. The ends count as meeting when their gap is at most a billionth of the curve's size.
  const bool closed = curve_->point(d.d1).distance(curve_->point(d.d0)) <= closed_test_size() * 1e-9;
  const std::lock_guard hold(lock_);
  closed_ = closed;
  return closed;
}

// Tells whether cached answers also hold for another curve object. The comparison is bitwise, so
// 0.0 and -0.0 differ; a mismatch only means that the cache is not shared.
bool CurveAnswers::answers_for(const NurbsCurve& other) const noexcept {
  const NurbsCurve& own = *curve_;
  if (&other == &own) return true;
  const auto same_bits = [](const auto& a, const auto& b) {
    // Sizes are compared first so that memcmp never reads past the shorter array, and empty arrays
    // match without their data pointers being used.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
  };
  return other.degree == own.degree && same_bits(other.knots, own.knots) && same_bits(other.weights, own.weights) &&
         same_bits(other.points, own.points);
}

// The returned reference points either at given or into own, so the caller must keep own alive as
// long as the reference is used. given is not compared with curve; passing answers that belong to
// it is up to the caller.
const CurveAnswers& given_or_own(const CurveAnswers* given, const NurbsCurve& curve, std::optional<CurveAnswers>& own) {
  if (given != nullptr) return *given;
  return own.emplace(curve);
}

// Accepts the ranges from nurbs_extent that run past the end of a closed curve: on the domain 0 to
// 1, t = 1.2 is evaluated at 0.2. The tolerance keeps a t that is only rounded above the end from
// jumping to the start. Just one span is taken off.
Vec3 nurbs_point(const NurbsCurve& curve, double t) {
  Domain d = domain_of(curve);
  if (t > d.d1 + std::abs(d.span()) * 1e-9) return curve.point(t - d.span());
  return curve.point(t);
}

// The temporary cache lasts for this one call; callers with several questions about a curve do
// better to keep a CurveAnswers and use the other overload.
std::optional<std::pair<double, double>> nurbs_extent(const NurbsCurve& curve, std::span<const Vec3> points) {
  return nurbs_extent(CurveAnswers(curve), points);
}

// The range is ascending whichever way the points run. On a closed curve it may end beyond the
// domain to show that the run crosses the seam; nurbs_point and param_on understand such ranges.
std::optional<std::pair<double, double>> nurbs_extent(const CurveAnswers& answers, std::span<const Vec3> points) {
  if (points.empty()) return std::nullopt;
  const NurbsCurve& curve = answers.curve();
  Domain d = domain_of(curve);
  std::size_t n = points.size();
  double ta = answers.nearest(points[0]);
  double tb = answers.nearest(points[n - 1]);
  double lo = std::fmin(ta, tb), hi = std::fmax(ta, tb);
  if (answers.closed()) {
    bool a_end = at_end(ta, d), b_end = at_end(tb, d);
    // At the seam both domain ends are the same point, so nearest may return either. The midpoint
    // between the seam point and its neighbour lies on the side the run uses, and the end closer
    // to its parameter is taken. A closed run thus gets d0 for one end and d1 for the other.
    auto resolve = [&](const Vec3& p, const Vec3& q) {
      double tm = answers.nearest((p + q) * 0.5);
      return tm - d.d0 > d.d1 - tm ? d.d1 : d.d0;
    };
    if (a_end || b_end) {
      // A single point at the seam has no neighbour to tell the side; it stands for itself.
      if (a_end) ta = resolve(points[0], points[n > 1 ? 1 : 0]);
      if (b_end) tb = resolve(points[n > 1 ? n - 2 : 0], points[n - 1]);
      lo = std::fmin(ta, tb);
      hi = std::fmax(ta, tb);
    } else {
      // Neither end is at the seam, so a middle point decides between the stretch from lo to hi
      // and the one across the seam. On 0 to 1 with ends at 0.1 and 0.9 and the middle at 0.95,
      // the result is 0.9 to 1.1. With two points the chord's midpoint stands in.
      double tm = n >= 3 ? answers.nearest(points[n / 2]) : answers.nearest((points[0] + points[n - 1]) * 0.5);
      double tol = std::abs(d.span()) * 1e-9;
      if (tm < lo - tol || tm > hi + tol) return std::pair{hi, lo + d.span()};
    }
  }
  // A range no longer than 1e-12 is treated as none, which covers a single point and runs whose
  // ends get the same parameter.
  if (!(hi > lo + 1e-12)) return std::nullopt;
  double a = std::fmax(lo, d.d0), b = std::fmin(hi, d.d1);
  if (!(a < b)) return std::nullopt;
  return std::pair{a, b};
}

double parameter_toward(const NurbsCurve& curve, const Vec3& p, double hint) {
  return parameter_toward(CurveAnswers(curve), p, hint);
}

// Prefers a parameter near hint where the curve passes close to p more than once. The overall
// nearest parameter is kept if it is already within an eighth of the span from hint; otherwise
// that window is searched for a point about as close.
double parameter_toward(const CurveAnswers& answers, const Vec3& p, double hint) {
  const NurbsCurve& curve = answers.curve();
  Domain d = domain_of(curve);
  double t = answers.nearest(p);
  double w = std::abs(d.span()) / 8.0;
  double a = std::fmax(hint - w, d.d0), b = std::fmin(hint + w, d.d1);
  // The window is empty when hint lies too far outside the domain, and then the overall nearest
  // answer stands.
  if (!(b > a) || (a <= t && t <= b)) return t;
  double best = a;
  double best_dist = curve.point(a).distance(p);
  // Coarse scan at 65 evenly spaced parameters, a included, so that the refinement starts in the
  // right valley of a distance that may have several.
  for (int i = 1; i <= 64; ++i) {
    double s = a + i * (b - a) / 64.0;
    double dist = curve.point(s).distance(p);
    if (dist < best_dist) {
      best_dist = dist;
      best = s;
    }
  }
  double lo = std::fmax(best - (b - a) / 64.0, a), hi = std::fmin(best + (b - a) / 64.0, b);
  // Each pass drops a third of the bracket, so 80 passes shrink it by about 1e-14. This relies on
  // the distance having a single low point within one scan step of best.
  for (int i = 0; i < 80; ++i) {
    double m1 = lo + (hi - lo) / 3.0, m2 = hi - (hi - lo) / 3.0;
    if (curve.point(m2).distance(p) > curve.point(m1).distance(p)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  double local = (lo + hi) / 2.0;
  // The local point may be up to twice as far from p as the overall nearest one. Without the
  // floor, a p exactly on the curve would give g = 0 and rounding alone would reject an equally
  // good local answer.
  double g = std::fmax(curve.point(t).distance(p), answers.closed_test_size() * 1e-9);
  return curve.point(local).distance(p) <= 2.0 * g ? local : t;
}

// ta and tb may come in either order. Conics return none when p falls outside the range, while
// lines and most NURBS answers are returned without that check, so a caller that needs the
// parameter inside the range has to test it.
std::optional<double> param_on(const Curve& curve, const Vec3& p, double ta, double tb,
                               const CurveAnswers* nurbs) {
  double lo = std::fmin(ta, tb), hi = std::fmax(ta, tb);
  auto on_arc = [&](double theta) -> std::optional<double> {
    // Adds whole turns to reach the first value not below lo. For a range from 3 pi/2 to 5 pi/2
    // and theta = 0, ceil(0.75) = 1 gives 2 pi.
    double t = theta + two_pi * std::ceil((lo - theta) / two_pi);
    if (t <= hi + slack(hi)) return t;
    // A point a hair before lo was lifted almost a full turn too far; taking the turn back lets it
    // match the start within slack.
    if (t - two_pi >= lo - slack(lo)) return t - two_pi;
    return std::nullopt;
  };
  auto conic = [&]() -> std::optional<double> {
    auto t = curve.param_of(p);
    if (t && lo - slack(lo) <= *t && *t <= hi + slack(hi)) return t;
    return std::nullopt;
  };
  return std::visit(
      orvalinth::overloaded{
          [&](const geo::Line& line) { return line_param(line, p); },
          [&](const geo::Circle& c) { return on_arc(angle_of(c.frame, 1.0, 1.0, p)); },
          [&](const geo::Ellipse& e) { return on_arc(angle_of(e.frame, e.semi_x, e.semi_y, p)); },
          [&](const geo::Parabola&) { return conic(); }, [&](const geo::Hyperbola&) { return conic(); },
          [&](const NurbsCurve& n) -> std::optional<double> {
            std::optional<CurveAnswers> own;
            const CurveAnswers& answers = given_or_own(nurbs, n, own);
            Domain d = domain_of(n);
            double t = answers.nearest(p);
            double tol = std::abs(d.span()) * 1e-9;
            // The range runs past the domain, so parameters before lo belong to the part after the
            // seam: on 0 to 1 with the range 0.9 to 1.1, t = 0.05 becomes 1.05.
            if (hi > d.d1 + tol) return t < lo - tol ? t + d.span() : t;
            bool at0 = std::abs(t - d.d0) <= tol, at1 = std::abs(t - d.d1) <= tol;
            if (!at0 && !at1) return t;
            if (!answers.closed()) return t;
            // On a closed curve the seam point has two parameters, and nearest gives just one of
            // them. The one inside the range is chosen; if neither is, t stays as it was.
            double other = at0 ? d.d1 : d.d0;
            if (lo - tol <= t && t <= hi + tol) return t;
            if (lo - tol <= other && other <= hi + tol) return other;
            return t;
          },
          [](const geo::Sampled&) -> std::optional<double> { return std::nullopt; },
          [](const geo::Trimmed&) -> std::optional<double> { return std::nullopt; },
          [](const geo::Unsupported&) -> std::optional<double> { return std::nullopt; }},
      curve);
}

// Gives a point midway between a and b on the untrimmed curve, and none unless both lie within
// tolerance of it. The midpoint is halfway in parameter, which need not be halfway in length.
std::optional<Vec3> curve_between(const Curve& input, const Vec3& a, const Vec3& b, double tolerance,
                                  const CurveAnswers* basis) {
  const Curve& curve = basis_of(input);
  auto near = [&](double t, const Vec3& p) { return curve.point(t).distance(p) <= tolerance; };
  const auto arc = [&](const geo::Frame& frame, double rx, double ry) -> std::optional<Vec3> {
    double ta = angle_of(frame, rx, ry, a), tb = angle_of(frame, rx, ry, b);
    if (!near(ta, a) || !near(tb, b)) return std::nullopt;
    // The difference is folded into -pi to pi so that the midpoint lies on the shorter arc. For
    // angles 3 and -3, fmod gives -6, adding a turn gives 0.283, and the midpoint is at 3.142
    // rather than 0.
    double d = std::fmod(tb - ta, two_pi);
    if (d < 0) d += two_pi;
    if (d > std::numbers::pi) d -= two_pi;
    return curve.point(ta + d / 2.0);
  };
  const auto conic = [&]() -> std::optional<Vec3> {
    auto ta = curve.param_of(a), tb = curve.param_of(b);
    if (!ta || !tb || !near(*ta, a) || !near(*tb, b)) return std::nullopt;
    return curve.point((*ta + *tb) / 2.0);
  };
  return std::visit(
      orvalinth::overloaded{
          [&](const geo::Line& line) -> std::optional<Vec3> {
            double ta = line_param(line, a).value_or(0.0), tb = line_param(line, b).value_or(0.0);
            // Once both points pass the test, their plain average serves as the midpoint, without
            // evaluating the line again.
            if (near(ta, a) && near(tb, b)) return (a + b) * 0.5;
            return std::nullopt;
          },
          [&](const geo::Circle& c) { return arc(c.frame, 1.0, 1.0); },
          [&](const geo::Ellipse& e) { return arc(e.frame, e.semi_x, e.semi_y); },
          [&](const geo::Parabola&) { return conic(); }, [&](const geo::Hyperbola&) { return conic(); },
          [&](const NurbsCurve& n) -> std::optional<Vec3> {
            std::optional<CurveAnswers> own;
            const CurveAnswers& answers = given_or_own(basis, n, own);
            Domain d = domain_of(n);
            double ta = answers.nearest(a), tb = answers.nearest(b);
            if (answers.closed()) {
              auto nearer_end = [&](double other) {
                return std::abs(other - d.d0) <= std::abs(other - d.d1) ? d.d0 : d.d1;
              };
              // The order matters: ta is settled from the raw tb, then tb from the settled ta. If
              // both points are at the seam, both end up at the same domain end, and the midpoint
              // is the seam itself rather than the middle of the curve.
              if (at_end(ta, d)) ta = nearer_end(tb);
              // Toward the resolved ta: two points on either side of the seam then halve the short
              // stretch across it, not the whole curve the other way round.
              if (at_end(tb, d)) tb = nearer_end(ta);
            }
            if (!near(ta, a) || !near(tb, b)) return std::nullopt;
            return n.point((ta + tb) / 2.0);
          },
          [](const geo::Sampled&) -> std::optional<Vec3> { return std::nullopt; },
          [](const geo::Trimmed&) -> std::optional<Vec3> { return std::nullopt; },
          [](const geo::Unsupported&) -> std::optional<Vec3> { return std::nullopt; }},
      curve);
}

// Fits a curve's range to a run of points. Lines are rebuilt from the end points and conics get a
// new range on a copy; the other kinds, NURBS included, come back unchanged. An empty run also
// returns the curve as it is.
Curve restrict(const Curve& curve, std::span<const Vec3> points) {
  if (points.empty()) return curve;
  const Vec3& first = points.front();
  const Vec3& last = points.back();
  return std::visit(
      orvalinth::overloaded{
          [&](const geo::Line&) -> Curve { return geo::Line{first, last}; },
          [&](geo::Circle c) -> Curve {
            double a0 = angle_of(c.frame, 1.0, 1.0, first);
            // The sweep is signed, so the second bound is below the first for a clockwise run:
            // starting at 0 with a sweep of -pi/2 gives the range 0 to -pi/2.
            c.range = {a0, a0 + arc_sweep(c.frame, 1.0, 1.0, points)};
            return c;
          },
          [&](geo::Ellipse e) -> Curve {
            double a0 = angle_of(e.frame, e.semi_x, e.semi_y, first);
            e.range = {a0, a0 + arc_sweep(e.frame, e.semi_x, e.semi_y, points)};
            return e;
          },
          [&](geo::Parabola p) -> Curve {
            // param_of may find no parameter; 0 then stands in for the start and 1 for the end.
            p.range = {curve.param_of(first).value_or(0.0), curve.param_of(last).value_or(1.0)};
            return p;
          },
          [&](geo::Hyperbola h) -> Curve {
            h.range = {curve.param_of(first).value_or(0.0), curve.param_of(last).value_or(1.0)};
            return h;
          },
          [&](const NurbsCurve&) { return curve; }, [&](const geo::Sampled&) { return curve; },
          [&](const geo::Trimmed&) { return curve; }, [&](const geo::Unsupported&) { return curve; }},
      curve);
}

// Turns n points into n - 1 cubic pieces, one for each straight step; fewer than two points give
// none. Repeated points are kept as pieces of zero length.
std::vector<RationalBezier> straight_through(std::span<const Vec3> points) {
  std::vector<RationalBezier> out;
  if (points.size() < 2) return out;
  out.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec3& a = points[i];
    const Vec3& b = points[i + 1];
    Vec3 d = b - a;
    // Inner control points at the thirds make the cubic run evenly along the segment: from x = 0
    // to x = 3 they sit at 1 and 2. Equal weights make it an ordinary polynomial piece.
    out.push_back(RationalBezier{{a, a + d / 3.0, a + d * 2.0 / 3.0, b}, {1, 1, 1, 1}});
  }
  return out;
}

// ---- Surfaces --------------------------------------------------------------------------------

namespace {

struct Box2 {
  double umin, umax, vmin, vmax;
};

// Sorts each pair of bounds, since clamp_to needs lo no greater than hi even if a domain is given
// in descending order.
Box2 domain_box(const Surface& s) {
  auto [ur, vr] = s.domain();
  return {std::fmin(ur.first, ur.second), std::fmax(ur.first, ur.second), std::fmin(vr.first, vr.second),
          std::fmax(vr.first, vr.second)};
}

// fmin and fmax ignore a NaN operand, so a NaN x comes out as hi instead of spreading.
double clamp_to(double x, double lo, double hi) { return std::fmax(lo, std::fmin(x, hi)); }

// A NURBS surface's unit normal from its tangents; none where they are missing, one vanishes
// against the other or the two are parallel.
std::optional<Vec3> tangents_normal(const std::optional<std::pair<Vec3, Vec3>>& der) {
  if (!der) return std::nullopt;
  auto [su, sv] = *der;
  double lu = su.length(), lv = sv.length();
  // Written as negated comparisons so that NaN lengths are turned down along with zero ones.
  if (!(su.length_squared() > 0) || !(sv.length_squared() > 0)) return std::nullopt;
  if (std::fmax(lu, lv) * 1e-9 > std::fmin(lu, lv)) return std::nullopt;
  Vec3 nn = su.cross(sv);
  double ln = nn.length();
  // The cross product's length is lu * lv times the sine of the angle between the tangents, so
  // this asks for a sine above 1e-9 at whatever scale the surface is parametrised.
  if (ln > lu * 1e-9 * lv) return nn / ln;
  return std::nullopt;
}

}  // namespace

// Gets point and normal from one evaluation where the surface kind offers it, and otherwise
// evaluates them separately at the end. The point is returned even when the normal is not defined.
std::pair<Vec3, std::optional<Vec3>> point_and_normal_if_defined(const Surface& surface, double u, double v) {
  const auto* n = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&static_cast<const geo::SurfaceKind&>(surface));
  if (n != nullptr) {
    const auto [point, tangents] = n->point_and_derivatives(u, v);
    return {point, tangents_normal(tangents)};
  }
  // Cylinders, spheres and tori have a normal everywhere (normal_if_defined's unit normal).
  if (const auto both = surface.point_and_normal(u, v)) {
    const Vec3& normal = both->second;
    const double len = normal.length();
    return {both->first, len > 1e-30 ? std::optional<Vec3>(normal / len) : std::nullopt};
  }
  return {surface.point(u, v), normal_if_defined(surface, u, v)};
}

// Gives the normal at uv only if the surface point there is within gate of q, so that a poor
// inversion yields no normal instead of a wrong one. A NaN distance fails the test too.
std::optional<Vec3> normal_if_near(const Surface& surface, const Vec2& uv, const Vec3& q, double gate) {
  if (std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(static_cast<const geo::SurfaceKind&>(surface))) {
    const auto [point, normal] = point_and_normal_if_defined(surface, uv.x, uv.y);
    if (!(point.distance(q) <= gate)) return std::nullopt;
    return normal;
  }
  // The distance is tested first for the kinds whose normal is a separate evaluation, which is
  // then spared when the point is too far away.
  if (!(surface.point(uv.x, uv.y).distance(q) <= gate)) return std::nullopt;
  return normal_if_defined(surface, uv.x, uv.y);
}

std::optional<Vec3> normal_if_defined(const Surface& surface, double u, double v) {
  // Some kinds have points where the normal is not defined (a cone's apex, a degenerate NURBS
  // corner, a revolution profile on its axis); there the answer is none.
  using Normal = std::optional<std::optional<Vec3>>;  // outer none: use the surface's own normal
  const auto regular = [](const auto&) -> Normal { return std::nullopt; };
  const Normal special = std::visit(
      orvalinth::overloaded{
          [&](const geo::Plane& s) { return regular(s); }, [&](const geo::Cylinder& s) { return regular(s); },
          [&](const geo::Cone& cone) -> Normal {
            double r = cone.radius;
            // tan(half_angle) * v + r is the cone's radius at v, and it vanishes at the apex. With
            // r = 1 and a half angle of 45 degrees that is v = -1, matched to within 2e-9.
            // Returning an empty inner optional means no normal, whereas nullopt means to ask the
            // surface.
            if (std::abs(std::tan(cone.half_angle) * v + r) <= (std::abs(r) + 1.0) * 1e-9)
              return std::optional<Vec3>{};
            return std::nullopt;
          },
          [&](const geo::Sphere& s) { return regular(s); }, [&](const geo::Torus& s) { return regular(s); },
          [&](const orvalinth::nurbs::surface::NurbsSurface& n) -> Normal {
            // The result always fills the outer optional, even when it is empty itself, so a NURBS
            // surface never reaches the general normal call below.
            return tangents_normal(n.derivatives(u, v));
          },
          [&](const geo::Revolution& rev) -> Normal {
            double ld = rev.axis_direction.length();
            if (!(ld > 1e-30)) return std::optional<Vec3>{};
            Vec3 dh = rev.axis_direction / ld;
            Vec3 q = surface.point(u, v) - rev.axis_origin;
            // Removes the part of q along the axis; what is left is the distance from the axis. On
            // the axis, turning does not move the point, so one tangent vanishes and there is no
            // normal.
            double off = (q - dh * q.dot(dh)).length();
            if (!(off > (q.length() + 1.0) * 1e-9)) return std::optional<Vec3>{};
            return std::nullopt;
          },
          [&](const geo::Extrusion& s) { return regular(s); }, [&](const geo::Sum& s) { return regular(s); }},
      surface);
  if (special) return *special;
  Vec3 n = surface.normal(u, v);
  double len = n.length();
  if (len > 1e-30) return n / len;
  return std::nullopt;
}

namespace {

// `at_answer`, when given, receives the surface point at the answer when the search evaluated it.
// `at_hint`, when given, is the surface point at the hint, taken for the first step when the hint
// lies in the domain as it is (its bits unchanged by the clamp).
std::optional<Vec2> invert(const Surface& surface, const Vec3& p, std::optional<Vec2> hint, double tolerance,
                           const Vec3* corner, std::optional<Vec3>* at_answer = nullptr,
                           const Vec3* at_hint = nullptr) {
  // Searches from the hint with damped Gauss-Newton steps, and hands over to project_hint when
  // there is no hint, when the surface is elementary, or when the search does not get close
  // enough.
  if (!hint || surface.is_elementary()) return surface.project_hint(p, hint);
  Box2 dom = domain_box(surface);
  double span_u = dom.umax - dom.umin, span_v = dom.vmax - dom.vmin;
  double hu = 1e-5 * span_u + 1e-9, hv = 1e-5 * span_v + 1e-9;
  Vec2 uv{clamp_to(hint->x, dom.umin, dom.umax), clamp_to(hint->y, dom.vmin, dom.vmax)};
  const Vec3 low = corner != nullptr ? *corner : surface.point(dom.umin, dom.vmin);
  // The early stop scales with the smaller of p's distances from the origin and from the surface's
  // low corner. A p of length 1000 that is 3 from the corner stops at 4e-6 instead of about 1e-3,
  // so a model far from the origin keeps its precision.
  double e = (std::fmin(p.length(), (p - low).length()) + 1.0) * 1e-6;
  // at_hint belongs to the hint as it was given. If the clamp moved either coordinate, that point
  // is no longer the one at uv and has to be evaluated anew.
  const bool hint_kept = at_hint != nullptr && std::bit_cast<std::uint64_t>(uv.x) == std::bit_cast<std::uint64_t>(hint->x) &&
                         std::bit_cast<std::uint64_t>(uv.y) == std::bit_cast<std::uint64_t>(hint->y);
  const auto* nurbs = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&static_cast<const geo::SurfaceKind&>(surface));
  for (int it = 0; it < 12; ++it) {
    Vec3 q = it == 0 && hint_kept ? *at_hint : surface.point(uv.x, uv.y);
    if (q.distance(p) <= e) {
      if (at_answer != nullptr) *at_answer = q;
      return uv;
    }
    // The neighbours used for the slopes are held inside the domain, so the surface is not
    // evaluated beyond its sides.
    const double u_hi = std::fmin(uv.x + hu, dom.umax), u_lo = std::fmax(uv.x - hu, dom.umin);
    const double v_hi = std::fmin(uv.y + hv, dom.vmax), v_lo = std::fmax(uv.y - hv, dom.vmin);
    Vec3 su, sv;
    if (nurbs != nullptr) {
      // The four neighbours from shared basis functions: the same points, for less.
      const std::array<Vec3, 4> near = nurbs->cross(uv.x, uv.y, u_lo, u_hi, v_lo, v_hi);
      su = (near[1] - near[0]) / (2 * hu);
      sv = (near[3] - near[2]) / (2 * hv);
    } else {
      su = (surface.point(u_hi, uv.y) - surface.point(u_lo, uv.y)) / (2 * hu);
      sv = (surface.point(uv.x, v_hi) - surface.point(uv.x, v_lo)) / (2 * hv);
    }
    double ee = su.dot(su), f = su.dot(sv), g = sv.dot(sv);
    // The damping keeps the 2 x 2 system solvable where one tangent vanishes or the two are
    // parallel. If both vanish, det still falls below 1e-20 and the loop ends.
    double lambda = 1e-6 * std::fmax(ee + g, 1e-12);
    double det = (ee + lambda) * (g + lambda) - f * f;
    if (!(std::abs(det) >= 1e-20)) break;
    Vec3 r = q - p;
    // du and dv solve the damped normal equations by Cramer's rule, with r the offset from p to
    // the current point.
    double du = -((g + lambda) * su.dot(r) - f * sv.dot(r)) / det;
    double dv = -((ee + lambda) * sv.dot(r) - f * su.dot(r)) / det;
    uv = {clamp_to(uv.x + du, dom.umin, dom.umax), clamp_to(uv.y + dv, dom.vmin, dom.vmax)};
    if (std::abs(du) <= span_u * 1e-9 && std::abs(dv) <= span_v * 1e-9) break;
  }
  // The loop can end just after moving uv, so the point is evaluated again before the test. This
  // accepts the caller's tolerance, not e.
  const Vec3 at_uv = surface.point(uv.x, uv.y);
  if (at_uv.distance(p) <= tolerance) {
    if (at_answer != nullptr) *at_answer = at_uv;
    return uv;
  }
  // at_answer is left untouched here because project_hint returns only parameters; the overloads
  // that pass it on clear it beforehand, so the caller sees it empty.
  return surface.project_hint(p, hint);
}

}  // namespace

std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& p, std::optional<Vec2> hint,
                                      double tolerance) {
  return invert(surface, p, hint, tolerance, nullptr);
}

// Lets a caller that inverts many points on one surface evaluate this corner once and pass it to
// the overloads taking corner. It has to come from the same surface, since it sets the search's
// stopping distance.
Vec3 low_corner(const Surface& surface) {
  const Box2 dom = domain_box(surface);
  return surface.point(dom.umin, dom.vmin);
}

std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& p, std::optional<Vec2> hint,
                                      double tolerance, const Vec3& corner) {
  return invert(surface, p, hint, tolerance, &corner);
}

std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& p, std::optional<Vec2> hint,
                                      double tolerance, const Vec3& corner, std::optional<Vec3>& at_answer) {
  // Clears any point left from an earlier call, so a value afterwards belongs to this answer.
  at_answer.reset();
  return invert(surface, p, hint, tolerance, &corner, &at_answer);
}

std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& p, std::optional<Vec2> hint,
                                      double tolerance, const Vec3& corner, std::optional<Vec3>& at_answer,
                                      const std::optional<Vec3>& at_hint) {
  at_answer.reset();
  // at_hint must be the surface point at exactly hint; it replaces the first evaluation without
  // being checked.
  return invert(surface, p, hint, tolerance, &corner, &at_answer, at_hint ? &*at_hint : nullptr);
}

// Finds where one parameter stops moving the point. collapsed holds the sides in the order low u,
// high u, low v, high v; a cone's apex is kept as a v value instead, as it need not lie on a side.
Poles poles_of(const Surface& surface) {
  Poles poles;
  const auto none = [](const auto&) {};
  std::visit(
      orvalinth::overloaded{
          [&](const geo::Plane& s) { none(s); }, [&](const geo::Cylinder& s) { none(s); },
          [&](const geo::Cone& cone) {
            double t = std::tan(cone.half_angle);
            // With a slope near zero the cone is practically a cylinder, and its apex would be at
            // infinity or meaninglessly far away.
            if (std::abs(t) >= 1e-12 && std::isfinite(t)) {
              // Solves tan * v + radius = 0: a radius of 2 and a slope of 0.5 give v = -4 with a
              // tolerance of 5e-6.
              double apex = -cone.radius / t;
              poles.apex = apex;
              poles.apex_tolerance = (std::abs(apex) + 1.0) * 1e-6;
            }
          },
          [&](const geo::Sphere&) { poles.collapsed = {false, false, true, true}; },
          [&](const geo::Torus& s) { none(s); },
          [&](const orvalinth::nurbs::surface::NurbsSurface&) {
            const auto domain = surface.domain();
            const double ua = domain.first.first, ub = domain.first.second;
            const double va = domain.second.first, vb = domain.second.second;
            Aabb box = Aabb::of_point(surface.point(ua, va));
            // The 9 x 9 points as one grid (the same points, sharing each station's share).
            std::array<double, 9> us, vs;
            for (int i = 0; i <= 8; ++i) {
              us[static_cast<std::size_t>(i)] = ua + i * (ub - ua) / 8.0;
              vs[static_cast<std::size_t>(i)] = va + i * (vb - va) / 8.0;
            }
            std::array<Vec3, 81> grid;
            surface.grid(us, vs, grid);
            for (const Vec3& p : grid) box.add(p);
            double size = std::fmax(box.largest_extent(), 0.0);
            // Without a finite, positive size there is no scale to judge a side by, so none is
            // marked as collapsed.
            if (!(std::isfinite(size) && size > 0)) return;
            // A side is collapsed when nine samples along it all lie within a billionth of the
            // surface's extent from the first one.
            auto collapses = [&](auto&& at) {
              Vec3 first = at(0);
              for (int k = 1; k <= 8; ++k)
                if (!(at(k).distance(first) <= size * 1e-9)) return false;
              return true;
            };
            poles.collapsed[0] = collapses([&](int k) { return surface.point(ua, va + k * (vb - va) / 8.0); });
            poles.collapsed[1] = collapses([&](int k) { return surface.point(ub, va + k * (vb - va) / 8.0); });
            poles.collapsed[2] = collapses([&](int k) { return surface.point(ua + k * (ub - ua) / 8.0, va); });
            poles.collapsed[3] = collapses([&](int k) { return surface.point(ua + k * (ub - ua) / 8.0, vb); });
          },
          [&](const geo::Revolution& s) { none(s); }, [&](const geo::Extrusion& s) { none(s); },
          [&](const geo::Sum& s) { none(s); }},
      surface);
  return poles;
}

// A cheap test before poles_of: false means that no point can be affected, true only that one
// might be.
bool may_meet_poles(const Surface& surface, std::span<const Vec2> points) {
  if (points.empty()) return false;
  // A spline surface's poles lie on its domain's sides, and finding them takes a hundred
  // evaluations: points that all keep off the sides meet none.
  if (std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&static_cast<const geo::SurfaceKind&>(surface)) == nullptr)
    return true;
  // Plain locals rather than structured bindings: a lambda may not capture those before C++20's
  // P1091, which clang 14 does not implement.
  const auto domain = surface.domain();
  const double ua = domain.first.first, ub = domain.first.second;
  const double va = domain.second.first, vb = domain.second.second;
  // This is the same 1e-6 of the span that take_free_parameter_from_neighbours uses. A smaller
  // value here would filter out points that function would have changed.
  double tol_u = std::abs(ub - ua) * 1e-6, tol_v = std::abs(vb - va) * 1e-6;
  return std::any_of(points.begin(), points.end(), [&](const Vec2& p) {
    return std::abs(p.x - ua) <= tol_u || std::abs(p.x - ub) <= tol_u || std::abs(p.y - va) <= tol_v ||
           std::abs(p.y - vb) <= tol_v;
  });
}

void take_free_parameter_from_neighbours(const Surface& surface, std::vector<Vec2>& points) {
  if (!may_meet_poles(surface, points)) return;
  take_free_parameter_from_neighbours(surface, points, poles_of(surface));
}

// At a pole one parameter is arbitrary, and an inversion may return any value for it, which would
// make the run jump sideways. It is replaced by the value of the nearest point in the run that is
// off the poles; with no such point the run stays as it is.
void take_free_parameter_from_neighbours(const Surface& surface, std::vector<Vec2>& points, const Poles& poles) {
  if (!poles.any() || points.empty()) return;
  auto [ur, vr] = surface.domain();
  auto [ua, ub] = ur;
  auto [va, vb] = vr;
  double tol_u = std::abs(ub - ua) * 1e-6, tol_v = std::abs(vb - va) * 1e-6;
  std::size_t n = points.size();
  std::vector<char> at_u(n), at_v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& p = points[i];
    // at_u marks points on a collapsed u side, where v is the free parameter; at_v marks the
    // opposite case, where u is free.
    at_u[i] = (poles.collapsed[0] && std::abs(p.x - ua) <= tol_u) || (poles.collapsed[1] && std::abs(p.x - ub) <= tol_u);
    at_v[i] = (poles.collapsed[2] && std::abs(p.y - va) <= tol_v) ||
              (poles.collapsed[3] && std::abs(p.y - vb) <= tol_v) ||
              (poles.apex && std::abs(p.y - *poles.apex) <= poles.apex_tolerance);
  }
  auto regular = [&](std::size_t i) { return !at_u[i] && !at_v[i]; };
  auto nearest_regular = [&](std::size_t i) -> std::optional<std::size_t> {
    std::optional<std::size_t> back, fwd;
    // Testing k before decreasing it lets the unsigned index count down to 0 without wrapping
    // round.
    for (std::size_t k = i; k-- > 0;)
      if (regular(k)) {
        back = k;
        break;
      }
    for (std::size_t k = i + 1; k < n; ++k)
      if (regular(k)) {
        fwd = k;
        break;
      }
    // At equal distance the earlier point wins: with x values 0.3, pole, 0.5 the pole takes 0.3.
    if (back && (!fwd || i - *back <= *fwd - i)) return back;
    return fwd;
  };
  // Values are read only from regular points and written only to others, so the order of the loops
  // does not affect the result. A point at a corner of two collapsed sides belongs to neither loop
  // and keeps both values.
  for (std::size_t i = 0; i < n; ++i)
    if (at_u[i] && !at_v[i])
      if (auto k = nearest_regular(i)) points[i].y = points[*k].y;
  for (std::size_t i = 0; i < n; ++i)
    if (at_v[i] && !at_u[i])
      if (auto k = nearest_regular(i)) points[i].x = points[*k].x;
}

// Makes a run continuous across the seams of a closed surface by moving points by whole periods,
// and gives none if the run then ends more than half a period from its start.
std::optional<std::vector<Vec2>> unwrapped_unless_winding(const Surface& surface, std::vector<Vec2> points) {
  auto [closed_u, closed_v] = surface.closed();
  auto [ur, vr] = surface.domain();
  double wu = ur.second - ur.first, wv = vr.second - vr.first;
  double pu = std::abs(wu), pv = std::abs(wv);
  // A period of zero or NaN would spoil the division by pu, so such a direction is not shifted.
  bool shift_u = closed_u && wu != 0 && !std::isnan(wu);
  bool shift_v = closed_v && wv != 0 && !std::isnan(wv);
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Compares with the previous point after its own shift, so the points must be handled in
    // order. With period 1, 0.9 followed by 0.1 gives round(0.8) = 1 and the second becomes 1.1.
    if (shift_u) points[i].x += std::round((points[i - 1].x - points[i].x) / pu) * pu;
    if (shift_v) points[i].y += std::round((points[i - 1].y - points[i].y) / pv) * pv;
  }
  if (points.empty()) return points;
  // A loop that goes once round ends a full period from its start: with period 1, the values 0,
  // 0.3, 0.6, 0.9, 0 unwrap to end at 1, and 1 > 0.5 gives none. An open run that covers more than
  // half a period is turned down as well.
  if (closed_u && std::abs(points.back().x - points.front().x) > pu / 2) return std::nullopt;
  if (closed_v && std::abs(points.back().y - points.front().y) > pv / 2) return std::nullopt;
  return points;
}

}  // namespace orvalinth_brep::trimmed_brep
