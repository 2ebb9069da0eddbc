/*
 * Finds where two profiles meet, as single points or as shared runs. Both profiles are broken into
 * sides, each with a shape and a bounding box, and pairs whose boxes come close are passed to
 * meet. Lines and arcs are solved in closed form there, with end contacts added afterwards, while
 * a pair with a free curve goes to free_meet. The hits are then stripped of duplicates and sorted
 * by their place on the first profile. Positions on a shape are parameters from 0 to 1, and
 * tolerances are lengths, divided by a shape's length wherever a parameter is compared.
 */
#include "orvalinth_dravelmont/curve_hits.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/overloaded.hpp"
#include "profile/hit_math.hpp"

namespace orvalinth_dravelmont::curve_hits {

using orvalinth::overloaded;

namespace {

Vec3 lift(const Vec2& p) { return {p.x, p.y, 0.0}; }

Meet point_meet(bool touch, double ta, double tb) { return Meet{Meet::Point{touch, ta, tb}}; }
Meet run_meet(double a0, double a1, double b0, double b1) { return Meet{Meet::Run{a0, a1, b0, b1}}; }

// Arc length of a shape when it is a line or an arc.
double exact_length(const Shape& s) {
  // A free shape reports infinity, so a check for being longer than the tolerance lets it pass.
  return std::visit(overloaded{[](const Shape::Line& l) { return l.from.distance(l.to); },
                               [](const Shape::Arc& a) { return a.radius * std::fabs(a.sweep); },
                               [](const Shape::Free&) { return std::numeric_limits<double>::infinity(); }},
                    s.kind);
}

}  // namespace

// A run is represented by its start, which is what the final sort compares.
const ProfileSpot& Hit::spot() const noexcept {
  return kind.index() == 0 ? std::get<Run>(kind).from_here : std::get<Point>(kind).here;
}

// ---------------------------------------------------------------------------------------------
// Shapes

double arc_parameter(const Shape::Arc& arc, const Vec2& p) noexcept {
  // Reading the sign bit gives a sweep of -0 a direction too, and a NaN sweep carries through to
  // the result.
  const double sign = std::isnan(arc.sweep) ? arc.sweep : (std::signbit(arc.sweep) ? -1.0 : 1.0);
  const Vec2 r = p - arc.centre;
  // Measures the angle from the arc's start in the direction of travel, wrapped into one turn. The
  // result is not clamped, so callers can tell how far off the arc a point is.
  double f = std::fmod(sign * (std::atan2(r.y, r.x) - arc.start), two_pi);
  if (f < 0) f += two_pi;
  const double span = std::fabs(arc.sweep);
  double t = f / span;
  // Beyond the end, the same point can also be read as lying before the start, and the reading
  // that is less far outside wins. On a quarter arc from angle 0, a point at -0.1 first gives
  // about 3.94, then becomes -0.064.
  if (t > 1 || std::isnan(t)) {
    const double wrapped = (f - two_pi) / span;
    if (!(-wrapped > t - 1)) t = wrapped;
  }
  return t;
}

Vec2 Shape::point(double t) const {
  return std::visit(overloaded{[&](const Line& l) { return l.from + (l.to - l.from) * t; },
                               [&](const Arc& a) {
                                 const double angle = a.start + t * a.sweep;
                                 return a.centre + Vec2{std::cos(angle), std::sin(angle)} * a.radius;
                               },
                               [&](const Free& f) {
                                 // The curve is stored relative to the segment's start, so the
                                 // offset is added back here.
                                 const Vec3 p = f.curve.point(f.t0 + t * (f.t1 - f.t0));
                                 return Vec2{p.x + f.offset.x, p.y + f.offset.y};
                               }},
                    kind);
}

// This is the derivative by the 0 to 1 parameter, not a unit tangent. For a line or an arc its
// length is the length of the shape.
Vec2 Shape::d(double t) const {
  return std::visit(overloaded{[&](const Line& l) { return l.to - l.from; },
                               [&](const Arc& a) {
                                 const double angle = a.start + t * a.sweep;
                                 return Vec2{-std::sin(angle), std::cos(angle)} * (a.sweep * a.radius);
                               },
                               [&](const Free&) {
                                 // The difference is central inside the curve and one-sided at its
                                 // ends, where a bound is cut to 0 or 1. Dividing by hi - lo
                                 // rather than a fixed step keeps both cases right.
                                 const double lo = std::fmax(t - 1e-6, 0.0), hi = std::fmin(t + 1e-6, 1.0);
                                 return (point(hi) - point(lo)) / (hi - lo);
                               }},
                    kind);
}

// Returns the parameter of the closest point, held to the shape. A line projects, an arc uses the
// angle of p, and a free curve is searched.
double Shape::nearest(const Vec2& p) const {
  return std::visit(overloaded{[&](const Line& l) {
                                 const Vec2 d = l.to - l.from;
                                 return clamp01((p - l.from).dot(d) / d.length_squared());
                               },
                               [&](const Arc& a) { return clamp01(arc_parameter(a, p)); },
                               [&](const Free&) {
                                 const auto s = samples();
                                 // The coarse scan picks the starting point because foot_at
                                 // refines locally and could otherwise settle on the wrong part of
                                 // the curve.
                                 std::size_t best = 0;
                                 double best_distance = std::numeric_limits<double>::infinity();
                                 for (std::size_t i = 0; i < s.size(); ++i) {
                                   const double dist = s[i].second.distance(p);
                                   if (dist < best_distance) {
                                     best_distance = dist;
                                     best = i;
                                   }
                                 }
                                 return foot_at(*this, p, s[best].first);
                               }},
                    kind);
}

// Gives n + 1 points for n steps, both ends included.
std::vector<std::pair<double, Vec2>> Shape::samples() const {
  const std::size_t n = std::visit(
      overloaded{[](const Line&) -> std::size_t { return 1; },
                 [](const Arc& a) -> std::size_t {
                   // Capped: a sweep is at most one turn, the cap only guards a NaN or huge value.
                   const double steps = std::ceil(std::fabs(a.sweep) / 0.09817477042468103);
                   // A sweep of 1 radian takes 11 steps, and even a tiny arc gets two.
                   return std::max<std::size_t>(2, std::min<std::size_t>(orvalinth::saturating_cast<std::size_t>(steps), 1 << 16));
                 },
                 [](const Free& f) -> std::size_t {
                   const std::size_t n = f.curve.points.size();
                   // Steps follow the number of curve spans: six control points at degree 3 give
                   // three spans and 72 steps. The comparison before subtracting stops the
                   // unsigned count from wrapping round.
                   return 24 * std::max<std::size_t>(n > f.curve.degree ? n - f.curve.degree : 0, 1);
                 }},
      kind);
  std::vector<std::pair<double, Vec2>> out;
  out.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    const double t = i == n ? 1.0 : static_cast<double>(i) / static_cast<double>(n);
    out.emplace_back(t, point(t));
  }
  return out;
}

// The start is checked first. When neither end is near, the distance returned is the one to the
// far end at 1, even if the start is closer.
std::pair<bool, double> Shape::near_end(double t, double tolerance) const {
  const Vec2 p = point(t);
  const double d0 = p.distance(point(0));
  if (d0 <= tolerance) return {true, d0};
  const double d1 = p.distance(point(1));
  return {d1 <= tolerance, d1};
}

// Slides t along the tangent to the foot of p, repeating up to eight times since the tangent turns
// on a curve. On a line the first step already lands on the answer.
double foot_at(const Shape& shape, const Vec2& p, double t0) {
  double t = t0;
  for (int step = 0; step < 8; ++step) {
    const Vec2 d = shape.d(t);
    const double dd = d.length_squared();
    // A vanishing or non-finite derivative gives no direction to move in, so the current t is the
    // best answer available.
    if (!(dd > 0) || !std::isfinite(dd)) return t;
    const double next = clamp01(t + d.dot(p - shape.point(t)) / dd);
    const bool done = std::fabs(next - t) < 1e-15;
    t = next;
    if (done) break;
  }
  return t;
}

double foot(const Shape& a, const Shape& b, double ta, double tb0) { return foot_at(b, a.point(ta), tb0); }

// Tests seven inner points at eighths of the stretch, with the two ends left to the caller. The
// stretch may run backwards.
bool within_along(const Shape& a, const Shape& b, double t_from, double t_to, double tolerance) {
  for (int i = 1; i <= 7; ++i) {
    const Vec2 p = a.point(t_from + i * (t_to - t_from) / 8);
    if (!(p.distance(b.point(b.nearest(p))) <= tolerance)) return false;
  }
  return true;
}

// Decides whether b passes through a at a contact by looking at b shortly before and after it,
// relative to a's tangent. Where that cannot be judged, for want of a direction or of room on b,
// the answer is true.
bool changes_side(const Shape& a, const Shape& b, double ta, double tb, double tolerance) {
  const Vec2 p = a.point(ta), da = a.d(ta), db = b.d(tb);
  if (da.length_squared() == 0 || db.length_squared() == 0) return true;
  // Converts a distance of 100 tolerances into b's parameter: with tolerance 0.001 and a line of
  // length 10, v is 0.01.
  const double v = 100 * tolerance / db.length();
  if (tb - v < 0 || tb + v > 1) return true;
  const Vec2 n = da / da.length();
  return n.cross(b.point(tb - v) - p) * n.cross(b.point(tb + v) - p) < 0;
}

// ---------------------------------------------------------------------------------------------
// Sides

orvalinth::Result<std::vector<Side>, BuildError> sides(const Profile& profile) {
  // Loop 0 is the outer boundary and the holes follow from 1. A segment knows just where it ends,
  // so the walk carries the current point along.
  std::vector<Side> out;
  std::uint64_t loop_number = 0;
  const auto add_loop = [&](const Profile& loop) -> bool {
    Vec2 at = loop.start;
    for (std::size_t i = 0; i < loop.segments.size(); ++i) {
      const profile::Segment& seg = loop.segments[i];
      Side side{Shape{Shape::Line{}}, loop_number, i, {}, {}};
      if (const auto* line = std::get_if<profile::Line>(&seg.kind)) {
        side.shape.kind = Shape::Line{at, line->to};
        side.min = at.min(line->to);
        side.max = at.max(line->to);
      } else if (const auto* arc = std::get_if<profile::Arc>(&seg.kind)) {
        const profile::ArcAngles a = profile::arc_angles(at, *arc);
        side.shape.kind = Shape::Arc{arc->centre, a.radius, a.a0, a.a1 - a.a0};
        // This is the box of the full circle. It may be larger than the arc needs, which costs
        // some extra pair tests but loses no hit.
        side.min = arc->centre - Vec2{a.radius, a.radius};
        side.max = arc->centre + Vec2{a.radius, a.radius};
      } else {
        // Segments other than lines and arcs are handled as splines, boxed by their control
        // points.
        const profile::Spline spline = *seg.spline(at);
        std::vector<Vec3> points;
        Vec2 lo = spline.points.front(), hi = spline.points.front();
        for (const Vec2& p : spline.points) {
          // Coordinates are taken relative to the segment's start, which is kept as the shape's
          // offset.
          points.push_back(lift(p - at));
          lo = lo.min(p);
          hi = hi.max(p);
        }
        NurbsCurve curve = NurbsCurve::make(spline.degree, std::move(points), spline.weights, spline.knots);
        if (!curve.is_valid()) return false;
        // The usable knot range excludes the outer knots: for a cubic with four control points it
        // runs from knots[3] to knots[4].
        const double t0 = curve.knots[curve.degree], t1 = curve.knots[curve.points.size()];
        side.shape.kind = Shape::Free{std::move(curve), at, t0, t1};
        side.min = lo;
        side.max = hi;
      }
      out.push_back(std::move(side));
      at = seg.end(at);
    }
    loop_number += 1;
    return true;
  };
  bool ok = add_loop(profile);
  for (const Profile& hole : profile.holes) ok = ok && add_loop(hole);
  if (!ok)
    return orvalinth::unexpected(
        BuildError::fixed(BuildError::Kind::invalid_segment, "profile_hits: a spline segment does not evaluate"));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Exact meets

std::vector<Meet> line_line(const Shape::Line& a, const Shape::Line& b, double tol) {
  // Nearly parallel lines are tried first as a shared run or a touch, since dividing by a tiny
  // cross product gives a poor crossing point. What fails there falls through to the ordinary
  // intersection.
  const Vec2 da = a.to - a.from, db = b.to - b.from;
  const double la = da.length(), lb = db.length();
  if (!(la > tol) || !(lb > tol)) return {};
  const auto project = [](const Vec2& from, const Vec2& d, double l, const Vec2& p0, const Vec2& p1) {
    double lo = (p0 - from).dot(d) / (l * l), hi = (p1 - from).dot(d) / (l * l);
    if (hi < lo) std::swap(lo, hi);
    // Clipping can leave the low value above the high one, and that negative span is how a gap
    // between the lines shows up below.
    return std::pair{std::fmax(lo, 0.0), std::fmin(hi, 1.0)};
  };
  const auto [lo_a, hi_a] = project(a.from, da, la, b.from, b.to);
  const auto [lo_b, hi_b] = project(b.from, db, lb, a.from, a.to);
  const double overlap = std::fmin(la * (hi_a - lo_a), lb * (hi_b - lo_b));
  const double sine = std::fabs(da.cross(db)) / (la * lb);
  const auto foot_b = [&](const Vec2& p) { return clamp01((p - b.from).dot(db) / (lb * lb)); };
  if (da.length_squared() > 0 && db.length_squared() > 0 && sine < 0.001 && hi_a - lo_a >= -tol / la) {
    const Vec2 p = a.from + da * lo_a, q = a.from + da * hi_a;
    const double up = foot_b(p), uq = foot_b(q);
    if (p.distance(b.from + db * up) <= tol) {
      const bool q_close = q.distance(b.from + db * uq) <= tol;
      // A run needs both overlap ends within tolerance and little drift between the lines across
      // it. For (0,0)-(10,0) and (6,0)-(14,0) the overlap is 4, giving 0.6 to 1 on the first and 0
      // to 0.5 on the second.
      if (q_close && overlap > tol && sine * overlap <= 2 * tol) return {run_meet(lo_a, hi_a, up, uq)};
      // An overlap no longer than the tolerance is one contact, placed at its middle.
      if (q_close && overlap <= tol) {
        const double ta = clamp01((lo_a + hi_a) / 2);
        return {point_meet(true, ta, foot_b(a.from + da * ta))};
      }
    }
  }
  const double denom = da.cross(db);
  if (denom == 0) return {};
  const Vec2 w = b.from - a.from;
  const double s = w.cross(db) / denom, t = w.cross(da) / denom;
  // Dividing the tolerance by a line's length allows the same distance past an end whatever that
  // length is; the result is then clamped back onto the line.
  if (s >= -tol / la && s <= 1 + tol / la && t >= -tol / lb && t <= 1 + tol / lb)
    return {point_meet(false, clamp01(s), clamp01(t))};
  return {};
}

std::vector<Meet> line_arc(const Shape::Line& line, const Shape::Arc& arc, double tol) {
  const Vec2 f = line.from;
  const double L = f.distance(line.to);
  const double arc_length = arc.radius * std::fabs(arc.sweep);
  if (!(L > tol) || !(arc_length > tol)) return {};
  const Vec2 u = (line.to - f) / L;
  const Vec2 c = arc.centre;
  const double r = arc.radius;
  // Along the line, p is where the centre projects. C is the centre's distance from the line, and
  // G is how far the line is from being exactly tangent.
  const double p = (c - f).dot(u);
  const double C = c.distance(f + u * p);
  const double G = std::fabs(C - r);
  std::vector<Meet> out;
  bool covered = false;

  // Near tangency the line may follow the arc for a while, so the stretch inside the circle
  // widened by tol is examined. With r = C = 100 and tol = 0.01 it reaches about 1.41 either side
  // of p.
  if (tol >= G && tol < C) {
    const double o = std::sqrt(std::fmax((r + tol) * (r + tol) - C * C, 0.0));
    const double lo = p - o, hi = p + o;
    if (!(lo >= L || hi <= 0)) {
      enum class CutKind { line_end, band, arc_end };
      struct Cut {
        double x;
        CutKind kind;
        double arc_t;
      };
      // Each bound remembers its cause: the line itself stopped, or it left the tolerance band.
      std::vector<Cut> cuts{{std::fmax(lo, 0.0), lo <= 0 ? CutKind::line_end : CutKind::band, 0},
                            {std::fmin(hi, L), hi >= L ? CutKind::line_end : CutKind::band, 0}};
      const double first = cuts[0].x, second = cuts[1].x;
      // The rays through the arc's two ends split the stretch further, so that a piece lies either
      // on the arc or off it.
      for (int end = 0; end < 2; ++end) {
        const double angle = arc.start + (end == 0 ? 0.0 : arc.sweep);
        const double sn = std::sin(angle), cs = std::cos(angle);
        const double denom = sn * u.x - cs * u.y;
        if (!(std::fabs(denom) >= 1e-12)) continue;
        const double x = ((c - f).x * sn - (c - f).y * cs) / denom;
        // The infinite line through the centre meets the given line on the opposite side too; the
        // positive dot product keeps the side where the arc's end really is.
        if (x > first && x < second && Vec2{cs, sn}.dot(f + u * x - c) > 0)
          cuts.push_back({x, CutKind::arc_end, end == 0 ? 0.0 : 1.0});
      }
      std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return orvalinth::total_less(a.x, b.x); });
      const double period = two_pi / std::fabs(arc.sweep);
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const Cut& c1 = cuts[i];
        const Cut& c2 = cuts[i + 1];
        if (c2.x - c1.x <= tol) continue;
        const double middle = arc_parameter(arc, f + u * ((c1.x + c2.x) / 2));
        if (!(middle >= 0 && middle <= 1)) continue;
        // A piece that ends by curving out of the band is a plain tangency, to be reported as a
        // touch, not a run.
        if (c1.kind == CutKind::band || c2.kind == CutKind::band) continue;
        const auto arc_t = [&](const Cut& cut) {
          if (cut.kind == CutKind::arc_end) return cut.arc_t;
          double t = arc_parameter(arc, f + u * cut.x);
          // The same point can be read one whole turn away, so the reading nearest the middle of
          // the piece is taken. For a half circle a turn is 2 in arc parameter.
          if (std::fabs(t - middle) > period / 2) t += t < middle ? period : -period;
          return clamp01(t);
        };
        out.push_back(run_meet(clamp01(c1.x / L), clamp01(c2.x / L), arc_t(c1), arc_t(c2)));
        // A run that contains the tangent point already reports it, so the separate touch is
        // suppressed.
        if (c1.x <= p && p <= c2.x) covered = true;
      }
    }
  }

  const auto test = [&](double x, bool touch) {
    const double t = x / L;
    if (!(t >= -tol / L && t <= 1 + tol / L)) return;
    // The angle rule's parameter before any clamp: clamped first, a point past one end of the
    // arc could read as lying on it.
    const double ta = arc_parameter(arc, f + u * x);
    if (!(ta >= -tol / arc_length && ta <= 1 + tol / arc_length)) return;
    out.push_back(point_meet(touch, clamp01(t), clamp01(ta)));
  };
  // Well away from tangency there are two crossings, at equal distances either side of p, or none
  // when the circle does not reach the line.
  if (tol < G) {
    if (r > C) {
      const double h = std::sqrt(r * r - C * C);
      test(p - h, false);
      test(p + h, false);
    }
  } else if (!covered) {
    test(p, true);
  }
  return out;
}

// Splits into arcs on one circle, which can share runs, circles that are tangent, and circles that
// cross at two points.
std::vector<Meet> arc_arc(const Shape::Arc& a, const Shape::Arc& b, double tol) {
  const double la = a.radius * std::fabs(a.sweep), lb = b.radius * std::fabs(b.sweep);
  if (!(la > tol) || !(lb > tol)) return {};
  std::vector<Meet> out;
  const double d = a.centre.distance(b.centre);
  const auto test = [&](const Vec2& p, bool touch) {
    const double ta = arc_parameter(a, p), tb = arc_parameter(b, p);
    if (!(ta >= -tol / la && ta <= 1 + tol / la)) return;
    if (!(tb >= -tol / lb && tb <= 1 + tol / lb)) return;
    out.push_back(point_meet(touch, clamp01(ta), clamp01(tb)));
  };
  if (d <= tol) {
    if (std::fabs(a.radius - b.radius) > tol) return {};
    // Puts the angles in ascending order whatever the direction of the sweep, so overlaps are a
    // simple max and min.
    const auto interval = [](const Shape::Arc& s) {
      return s.sweep >= 0 ? std::pair{s.start, s.start + s.sweep} : std::pair{s.start + s.sweep, s.start};
    };
    const auto [lo_a, hi_a] = interval(a);
    const auto [lo_b, hi_b] = interval(b);
    const double angtol = tol / a.radius;
    // The same place can have angles differing by whole turns. An arc over 0 to 1 misses one over
    // 6 to 7 as written, but shifting the latter back a turn shows an overlap from 0 to about
    // 0.717. One pair can yield several runs this way.
    for (int k = -2; k <= 2; ++k) {
      const double shift = two_pi * k;
      const double lo = std::fmax(lo_a, lo_b + shift), hi = std::fmin(hi_a, hi_b + shift);
      if (!(hi - lo >= -angtol)) continue;
      const auto ta = [&](double m) { return clamp01((m - a.start) / a.sweep); };
      const auto tb = [&](double m) { return clamp01((m - shift - b.start) / b.sweep); };
      if (hi - lo <= angtol) {
        const double m = (lo + hi) / 2;
        out.push_back(point_meet(true, ta(m), tb(m)));
      } else if (ta(lo) <= ta(hi)) {
        out.push_back(run_meet(ta(lo), ta(hi), tb(lo), tb(hi)));
      } else {
        // An arc swept clockwise has falling parameters, so both ends are swapped to keep the run
        // ascending on a. On b it may still descend.
        out.push_back(run_meet(ta(hi), ta(lo), tb(hi), tb(lo)));
      }
    }
    return out;
  }
  const Vec2 u = (b.centre - a.centre) / d;
  // This is how far from a's centre, towards b's, the line through the crossings lies. With both
  // radii 5 and centres 6 apart, x is 3 and the points lie 4 to either side.
  double x = (d * d + a.radius * a.radius - b.radius * b.radius) / (2 * d);
  // Covers contact from outside and from inside. Clamping x keeps the touch point on circle a when
  // rounding or the tolerance would put it beyond.
  if (std::fabs(d - (a.radius + b.radius)) <= tol || std::fabs(d - std::fabs(a.radius - b.radius)) <= tol) {
    x = std::clamp(x, -a.radius, a.radius);
    test(a.centre + u * x, true);
    return out;
  }
  const double h2 = a.radius * a.radius - x * x;
  if (h2 > 0) {
    const double h = std::sqrt(h2);
    const Vec2 normal{-u.y, u.x};
    test(a.centre + u * x + normal * h, false);
    test(a.centre + u * x - normal * h, false);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// One segment pair

std::vector<Meet> meet(const Shape& a, const Shape& b, double tol) {
  std::vector<Meet> out;
  const bool free = a.is_free() || b.is_free();
  if (free) {
    out = free_meet(a, b, tol);
  } else if (const auto* la = std::get_if<Shape::Line>(&a.kind)) {
    if (const auto* lb = std::get_if<Shape::Line>(&b.kind)) out = line_line(*la, *lb, tol);
    else out = line_arc(*la, std::get<Shape::Arc>(b.kind), tol);
  } else if (const auto* lb = std::get_if<Shape::Line>(&b.kind)) {
    // line_arc wants the line first, so the roles are exchanged on the way in and the parameters
    // exchanged back on the way out.
    for (Meet& m : line_arc(*lb, std::get<Shape::Arc>(a.kind), tol)) {
      if (auto* p = std::get_if<Meet::Point>(&m.kind)) {
        std::swap(p->ta, p->tb);
      } else {
        const Meet::Run r = std::get<Meet::Run>(m.kind);
        // Runs are kept ascending on a: if the arc's part goes from 0.8 to 0.2, both ends are
        // swapped and the line's parameters then descend.
        m.kind = r.b_from <= r.b_to ? Meet::Run{r.b_from, r.b_to, r.a_from, r.a_to} : Meet::Run{r.b_to, r.b_from, r.a_to, r.a_from};
      }
      out.push_back(m);
    }
  } else {
    out = arc_arc(std::get<Shape::Arc>(a.kind), std::get<Shape::Arc>(b.kind), tol);
  }

  if (!free) {
    // End contacts: an end of one segment lying on the other that the closed forms missed.
    // A segment not longer than the tolerance meets nothing at all.
    if (exact_length(a) > tol && exact_length(b) > tol) {
      // Each end of either segment is paired with the closest point on the other.
      std::pair<double, double> candidates[4];
      candidates[0] = {0.0, b.nearest(a.point(0))};
      candidates[1] = {1.0, b.nearest(a.point(1))};
      candidates[2] = {a.nearest(b.point(0)), 0.0};
      candidates[3] = {a.nearest(b.point(1)), 1.0};
      for (const auto& [ta, tb] : candidates) {
        const Vec2 pa = a.point(ta);
        if (!(pa.distance(b.point(tb)) <= tol)) continue;
        bool skip = false;
        // Contacts added in this loop are checked as well, so two segments joined end to end give
        // one contact and not two.
        for (const Meet& m : out) {
          // In Meet a run is alternative 1, whereas in Hit it is alternative 0. A single run rules
          // out any further end contacts for the pair.
          if (m.kind.index() == 1) {
            skip = true;
            break;
          }
          const Meet::Point& e = std::get<Meet::Point>(m.kind);
          // An end also counts as found when both shapes stay within tolerance of each other all
          // the way to a known meet, as beside a shallow tangency.
          if (a.point(e.ta).distance(pa) <= tol ||
              (within_along(a, b, ta, e.ta, tol) && within_along(b, a, tb, e.tb, tol))) {
            skip = true;
            break;
          }
        }
        if (!skip) out.push_back(point_meet(false, ta, tb));
      }
    }
  }

  // A meet at a segment's end is marked as a touch if the directions there are nearly parallel.
  // Meets inside both segments keep the flag they were given.
  for (Meet& m : out) {
    auto* p = std::get_if<Meet::Point>(&m.kind);
    if (!p || p->touch) continue;
    if (!a.near_end(p->ta, tol).first && !b.near_end(p->tb, tol).first) continue;
    const Vec2 da = a.d(p->ta), db = b.d(p->tb);
    const double na = da.length_squared(), nb = db.length_squared();
    p->touch = na > 0 && nb > 0 && std::fabs(da.cross(db)) / (std::sqrt(na) * std::sqrt(nb)) < 0.001;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Profile against profile

Hits profile_hits(const Profile& a, const Profile& b, double tolerance) {
  // Written with negations so that a NaN tolerance is refused too.
  if (!(tolerance > 0) || !(tolerance < std::numeric_limits<double>::infinity()))
    return orvalinth::unexpected(BuildError::degenerate_dimension("profile_hits: tolerance must be positive and finite"));
  auto sa = sides(a);
  if (!sa) return orvalinth::unexpected(sa.error());
  auto sb = sides(b);
  if (!sb) return orvalinth::unexpected(sb.error());

  std::vector<Hit> runs, points;
  for (const Side& p : *sa) {
    for (const Side& q : *sb) {
      // A cheap rejection that leaves out pairs whose boxes, widened by the tolerance, do not
      // overlap.
      if (!(p.min.x <= q.max.x + tolerance && q.min.x <= p.max.x + tolerance && p.min.y <= q.max.y + tolerance &&
            q.min.y <= p.max.y + tolerance))
        continue;
      for (const Meet& m : meet(p.shape, q.shape, tolerance)) {
        if (const auto* pt = std::get_if<Meet::Point>(&m.kind)) {
          points.push_back(Hit{Hit::Point{OnProfile{q.loop, q.segment, pt->tb}, lift(p.shape.point(pt->ta)),
                                          ProfileSpot{p.loop, p.segment, pt->ta}, pt->touch}});
        } else {
          const Meet::Run& r = std::get<Meet::Run>(m.kind);
          runs.push_back(Hit{Hit::Run{OnProfile{q.loop, q.segment, r.b_from}, OnProfile{q.loop, q.segment, r.b_to},
                                      lift(p.shape.point(r.a_from)), lift(p.shape.point(r.a_to)),
                                      ProfileSpot{p.loop, p.segment, r.a_from}, ProfileSpot{p.loop, p.segment, r.a_to}}});
        }
      }
    }
  }

  // Runs are all kept, and points have to earn their place against them and against points
  // accepted earlier. A crossing at a shared corner can be found by several segment pairs but is
  // reported once.
  std::vector<Hit> out = runs;
  std::vector<Vec3> kept;
  for (const Hit& h : points) {
    const Hit::Point& pt = std::get<Hit::Point>(h.kind);
    bool drop = false;
    for (const Hit& rh : runs) {
      const Hit::Run& r = std::get<Hit::Run>(rh.kind);
      // Drops a point at either end of a run, or inside one on the same segment of the first
      // profile.
      if (pt.point.distance(r.from) <= tolerance || pt.point.distance(r.to) <= tolerance ||
          (pt.here.loop == r.from_here.loop && pt.here.segment == r.from_here.segment && pt.here.t >= r.from_here.t &&
           pt.here.t <= r.to_here.t)) {
        drop = true;
        break;
      }
    }
    for (const Vec3& k : kept)
      if (!drop && pt.point.distance(k) <= tolerance) drop = true;
    if (drop) continue;
    kept.push_back(pt.point);
    out.push_back(h);
  }
  // Orders by loop, segment and parameter on the first profile. The sort is stable, so at equal
  // places a run stays ahead of a point.
  std::stable_sort(out.begin(), out.end(), [](const Hit& x, const Hit& y) {
    const ProfileSpot &s = x.spot(), &t = y.spot();
    if (s.loop != t.loop) return s.loop < t.loop;
    if (s.segment != t.segment) return s.segment < t.segment;
    return orvalinth::total_less(s.t, t.t);
  });
  return out;
}

}  // namespace orvalinth_dravelmont::curve_hits
