// Conversion of exact curves to cubic rational Bezier pieces and adaptive sampling of the piece
// between two end points.
#include "orvalinth/nurbs/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "nurbs/geometry_detail.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/polyline.hpp"

namespace orvalinth::nurbs::geometry {

using bezier::RationalBezier;
using curve::NurbsCurve;
using detail::overloaded;
using math::Vec3;

namespace {

using Samples = std::vector<std::pair<double, Vec3>>;

// The uniformly parametrised straight cubic from p to q.
RationalBezier straight(const Vec3& p, const Vec3& q) {
  // Inner points at thirds make the cubic linear in its parameter: from 0 to 3 the control values
  // are 0, 1, 2, 3, and the middle is (0 + 3 * 1 + 3 * 2 + 3) / 8 = 1.5.
  Vec3 third = (q - p) * (1.0 / 3.0);
  return {{p, p + third, p + third * 2.0, q}, {1.0, 1.0, 1.0, 1.0}};
}

// n points give n - 1 pieces that share their joints exactly. Fewer than two points give none, and
// the early return also keeps size() - 1 from wrapping on an empty list.
std::vector<RationalBezier> straight_pieces(const std::vector<Vec3>& points) {
  std::vector<RationalBezier> out;
  if (points.size() < 2) return out;
  out.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) out.push_back(straight(points[i], points[i + 1]));
  return out;
}

// Each weight has to move with its point, or the piece would trace another curve. Only one piece
// is turned round here; a caller with a list must reverse the list's order as well.
RationalBezier reversed(const RationalBezier& b) {
  return {{b.points[3], b.points[2], b.points[1], b.points[0]}, {b.weights[3], b.weights[2], b.weights[1], b.weights[0]}};
}

bool well_formed(const NurbsCurve& n) { return n.is_valid(); }

using orvalinth::same_bits;

// The adaptive sampling rule: 13 parameters over [a, b], refined by midpoint insertion in at most
// eight passes to 0.001 of the box diagonal of 9 samples (floored at 1e-9), then thinned to the
// same tolerance. The tolerance is relative to the piece, so small and large pieces get the same
// relative accuracy; at most 12 * 2^8 + 1 samples before thinning.
template <class F>
Samples adaptive_samples(double a, double b, F&& f) {
  static constexpr double fractions[12] = {0.0,       1.0 / 12, 1.0 / 6, 0.25,     1.0 / 3, 5.0 / 12,
                                           0.5,       7.0 / 12, 2.0 / 3, 0.75,     5.0 / 6, 11.0 / 12};
  double t[13];
  // b may lie below a: the parameters then decrease, and the samples come out in running order
  // from a to b. Clockwise arcs and backward spline ranges rely on this.
  for (int k = 0; k < 12; ++k) t[k] = a + (b - a) * fractions[k];
  t[12] = (b - a) + a;

  detail::BoxDiagonal box;
  double box_t[9];
  Vec3 box_p[9];
  for (int k = 0; k <= 8; ++k) {
    box_t[k] = t[0] + (k * (t[12] - t[0])) * (1.0 / 8.0);
    box_p[k] = f(box_t[k]);
    box.add(box_p[k]);
  }
  // A diagonal of 50 gives a tolerance of 0.05. When all nine samples coincide, the floor leaves
  // 1e-12 rather than zero.
  double tol = 0.001 * std::fmax(box.diagonal(), 1e-9);

  // A parameter the box was measured at (the same bits) gives the point measured there.
  const auto at = [&](double tk) {
    // The even eighths are the quarter points, which are also twelfths 0, 3, 6, 9 and 12, so f
    // need not run again for those whose bits agree. The others go to f.
    for (int k = 0; k <= 8; ++k)
      if (same_bits(box_t[k], tk)) return box_p[k];
    return f(tk);
  };
  Samples current;
  current.reserve(13);
  for (double tk : t) current.emplace_back(tk, at(tk));
  // settled[j]: the gap after sample j was looked at and keeps no midpoint. Looked at again in a
  // later pass it would measure the same points and decide the same, so it is not.
  std::vector<char> settled(current.size(), 0), next_settled;
  // Each pass builds a new list holding the old samples plus the accepted midpoints, so a gap is
  // halved at most once per pass.
  for (int pass = 0; pass < 8; ++pass) {
    Samples next;
    next.reserve(current.size() * 2);
    next_settled.clear();
    next_settled.reserve(current.size() * 2);
    bool inserted = false;
    for (std::size_t j = 0; j + 1 < current.size(); ++j) {
      const auto& [ta, pa] = current[j];
      const auto& [tb, pb] = current[j + 1];
      next.push_back(current[j]);
      // The gap counts as settled until a midpoint is accepted below. A chord no longer than tol
      // therefore settles it without evaluating f.
      next_settled.push_back(1);
      if (settled[j]) continue;
      if ((pb - pa).length() > tol) {
        double m = (ta + tb) * 0.5;
        // The first pass's midpoints of the gaps after samples 1, 4, 7 and 10 (at 3/24, 9/24,
        // 15/24 and 21/24) may fall on the box's odd eighths, with the same bits.
        const std::size_t eighth = (2 * j + 1) / 3;
        // The pass test must come first, since eighth is a valid index only in the first pass,
        // where j is at most 11. There j = 4 gives 9 / 3 = 3, and the midpoint of 4/12 and 5/12 is
        // indeed 3/8.
        Vec3 pm = pass == 0 && j % 3 == 1 && same_bits(box_t[eighth], m) ? box_p[eighth] : f(m);
        // The curve point is compared with the middle of the chord, not with its nearest point, so
        // uneven speed counts too: the straight run t * t over [0, 1] has 0.25 at its midpoint
        // against 0.5, and is split when tol is below 0.25.
        if ((pm - (pa + pb) * 0.5).length() > tol) {
          // back() is still the flag of the left sample here, so it has to be cleared before the
          // midpoint's own flag is pushed. Both new half gaps stay open for the next pass.
          next_settled.back() = 0;
          next.emplace_back(m, pm);
          next_settled.push_back(0);
          inserted = true;
        }
      }
    }
    // The loop copies only the left end of each gap, so the final sample is added here. No gap
    // follows it; its flag just keeps the two lists the same length.
    next.push_back(current.back());
    next_settled.push_back(1);
    current = std::move(next);
    // The flags must change over together with the samples, because settled[j] is read for the gap
    // after current[j]. Swapping also keeps the old buffer for reuse.
    std::swap(settled, next_settled);
    if (!inserted) break;
  }
  return flatten::simplify_params(std::span<const std::pair<double, Vec3>>(current), tol);
}

std::vector<Vec3> points_of(const Samples& samples) {
  std::vector<Vec3> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(s.second);
  return out;
}

// Unwraps Trimmed curves, flipping the sense once per level that runs against its basis.
const Curve& unwrap_sense(const Curve& curve, bool& same_sense) {
  // same_sense is both input and result, and two reversed levels cancel out. The returned
  // reference can point into the chain of bases, so the curve passed in must outlive it.
  const Curve* c = &curve;
  while (const auto* t = std::get_if<Trimmed>(c)) {
    if (!t->same_sense) same_sense = !same_sense;
    if (!t->basis) return curve.untrimmed();
    c = t->basis.get();
  }
  return *c;
}

// A point for which param_of gives no value falls back to 0 for the start and 1 for the end. The
// order of the two parameters alone sets the direction of travel.
std::pair<double, double> conic_params(const Curve& c, const Vec3& start, const Vec3& end) {
  return {c.param_of(start).value_or(0.0), c.param_of(end).value_or(1.0)};
}

// Replaces the ends by the given points when they lie within a tenth of the box diagonal, so
// that faces sampling one edge between the same vertices share the very same end coordinates.
void snap_ends(std::vector<Vec3>& points, const Vec3& start, const Vec3& end) {
  if (points.empty()) return;
  // The reach is measured before either end is changed, so both ends are judged alike. With a
  // diagonal of 20 it is 2: an end 1.5 away is replaced, one 3 away is kept.
  double reach = 0.1 * detail::diagonal_of(points);
  if ((points.front() - start).length() <= reach) points.front() = start;
  if ((points.back() - end).length() <= reach) points.back() = end;
}

std::vector<Vec3> nurbs_sample_between(const NurbsCurve& n, const Vec3& start, const Vec3& end, bool same_sense) {
  std::vector<Vec3> out;
  for (const auto& [from, to] : spline_arcs(n, start, end, same_sense)) {
    // Each range is sampled on its own, so its tolerance follows the size of that stretch and not
    // of the whole curve.
    Samples piece = adaptive_samples(from, to, [&](double t) { return n.point(t); });
    if (out.empty()) {
      for (const auto& s : piece) out.push_back(s.second);
    } else if (piece.size() >= 2) {
      // A second range occurs only where a closed curve passes its seam. Its first sample repeats
      // the seam point that ended the previous range, so it is left out.
      for (std::size_t i = 1; i < piece.size(); ++i) out.push_back(piece[i].second);
    }
  }
  return out;
}

std::vector<RationalBezier> nurbs_beziers_between(const NurbsCurve& n, const Vec3& start, const Vec3& end,
                                                  bool same_sense) {
  std::vector<RationalBezier> out;
  std::vector<Range> pairs = spline_arcs(n, start, end, same_sense);
  // An invalid curve also gives no ranges, so this return keeps it from reaching beziers().
  if (pairs.empty()) return out;
  // The decomposition is a pure function of the curve, so one serves every pair.
  std::vector<curve::BezierSpan> spans = n.beziers();
  for (const auto& [from, to] : pairs) {
    double lo = std::fmin(from, to), hi = std::fmax(from, to);
    for (const auto& [piece, range] : spans) {
      auto [u0, u1] = range;
      double a = std::fmax(u0, lo), b = std::fmin(u1, hi);
      // Spans that miss the range, or overlap it by no more than about 1e-12, are skipped;
      // otherwise a range ending on a knot would add a sliver of the next span.
      if (a + 1e-12 >= b) continue;
      // A span covered to within 1e-9 at both ends is taken as it is, with its exact control
      // points, instead of being cut again at almost 0 and 1.
      if (std::fabs(a - u0) < 1e-9 && std::fabs(b - u1) < 1e-9) {
        out.push_back(piece);
      } else if (std::fabs(u1 - u0) > 1e-12) {
        // subsegment takes parameters local to the piece: on the span [2, 4], the overlap [2.5,
        // 3.5] becomes 0.25 to 0.75. The test above keeps the division away from a zero length.
        out.push_back(piece.subsegment((a - u0) / (u1 - u0), (b - u0) / (u1 - u0)));
      }
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<RationalBezier> conic_bezier(const Curve& curve, double t0, double t1) {
  auto control = conic_control_and_weight(curve, t0, t1);
  if (!control) return std::nullopt;
  const auto& [c_point, w] = *control;
  // This raises the quadratic with weights 1, w, 1 to a cubic. With w = 1 the inner weights are 1
  // and the first inner point is (p0 + 2 * c_point) / 3; with w = 0.5 they are 2/3 and it is the
  // midpoint of p0 and c_point.
  double c = 2.0 * w;
  Vec3 p0 = curve.point(t0), p3 = curve.point(t1);
  double inner = (1.0 + c) / 3.0;
  return RationalBezier{{p0, (p0 + c_point * c) / (1.0 + c), (c_point * c + p3) / (1.0 + c), p3},
                        {1.0, inner, inner, 1.0}};
}

// Appends the end of each accepted stretch but never the first point, so the caller must put the
// point at a into the list beforehand.
void walk(const Curve& curve, unsigned depth, std::vector<Vec3>& points, double a, double b, double tol) {
  for (;;) {
    Vec3 p = curve.point(a), q = curve.point(b);
    double m = (b + a) * 0.5;
    Vec3 mid = curve.point(m);
    Vec3 chord = q - p;
    double chord2 = chord.length_squared();
    double deviation;
    if (chord2 > 0) {
      // Clamping measures the distance to the segment itself, not to its endless line, so a curve
      // that overshoots an end of its chord still counts as deviating. Equal ends have no
      // direction, hence the plain distance to p below.
      double u = std::clamp((mid - p).dot(chord) / chord2, 0.0, 1.0);
      deviation = (mid - (p + chord * u)).length();
    } else {
      deviation = (mid - p).length();
    }
    // Splitting stops at depth 12, which bounds the result to 2^12 = 4096 stretches. The cap also
    // ends the walk when the deviation is NaN, since that comparison is never true.
    if (depth > 11 || tol >= deviation) {
      points.push_back(q);
      return;
    }
    // The first half goes first so that points are appended in curve order. The second half reuses
    // this frame through the loop, so the recursion goes no deeper than the depth cap.
    walk(curve, depth + 1, points, a, m, tol);
    a = m;
    ++depth;
  }
}

std::pair<double, double> arc_angles(const Frame& frame, const Vec3& start, const Vec3& end, bool ccw, double rx,
                                     double ry) {
  // The floor keeps the divisions in angle() from dividing by zero when a radius is zero.
  rx = std::fmax(rx, 1e-12);
  ry = std::fmax(ry, 1e-12);
  auto angle = [&](const Vec3& p) {
    Vec3 d = p - frame.origin;
    // Dividing by the radii gives the ellipse's parameter rather than the geometric angle: with rx
    // = 2 and ry = 1, the local point (1.414, 0.707) gives pi / 4, the t at which flatten_arc
    // reaches it.
    return std::atan2(d.dot(frame.y) / ry, d.dot(frame.x) / rx);
  };
  double a0 = angle(start), a1 = angle(end);
  constexpr double turn = 2 * detail::pi;
  if ((end - start).length() < 1e-9) {
    a1 = ccw ? a0 + turn : a0 - turn;
  } else if (ccw) {
    while (a1 <= a0) a1 += turn;  // both lie in [-pi, pi]: at most two turns
  } else {
    while (a1 >= a0) a1 -= turn;
  }
  // The sign of a1 - a0 carries the direction. From 2.5 to -2.5, counterclockwise lifts the end to
  // about 3.78, a sweep of 1.28; clockwise keeps -2.5, a sweep of -5.
  return {a0, a1};
}

std::vector<std::pair<double, Vec3>> flatten_arc(const Frame& frame, double rx, double ry, double a0, double a1) {
  return adaptive_samples(a0, a1, [&](double t) {
    return frame.origin + frame.x * (rx * std::cos(t)) + frame.y * (ry * std::sin(t));
  });
}

std::vector<Vec3> arc(const Frame& frame, const Vec3& start, const Vec3& end, bool ccw, double rx, double ry) {
  auto [a0, a1] = arc_angles(frame, start, end, ccw, rx, ry);
  std::vector<Vec3> points = points_of(flatten_arc(frame, rx, ry, a0, a1));
  // Ends closer than 1e-9 make a whole turn; however small the arc, it still starts and ends on
  // the given points (the snap below reaches only a tenth of so tiny a sweep).
  if ((end - start).length() < 1e-9 && points.size() >= 2) {
    points.front() = start;
    points.back() = end;
  }
  return points;
}

// Gives the parameter ranges to run through, in order, from start to end. A range whose first
// value is the larger runs backward; two ranges mean that the path crosses the seam of a closed
// curve.
std::vector<Range> spline_arcs(const NurbsCurve& curve, const Vec3& start, const Vec3& end, bool same_sense) {
  if (!curve.is_valid()) return {};
  double d0 = curve.knots[curve.degree], d1 = curve.knots[curve.points.size()];
  detail::BoxDiagonal box;
  // The first and last box points are the ends' when their parameters have the same bits.
  Vec3 first, last;
  double first_t = 0, last_t = 0;
  for (int k = 0; k <= 8; ++k) {
    const double t = d0 + (k * (d1 - d0)) * (1.0 / 8.0);
    const Vec3 q = curve.point(t);
    box.add(q);
    if (k == 0) {
      first = q;
      first_t = t;
    } else if (k == 8) {
      last = q;
      last_t = t;
    }
  }
  double size = std::fmax(box.diagonal(), 1e-9);

  // Ends that coincide relative to the curve's size mean the whole domain. This has to be settled
  // before the projections, which would give two nearly equal parameters and an almost empty
  // range.
  if ((end - start).length() <= 1e-9 * size) return {same_sense ? Range{d0, d1} : Range{d1, d0}};
  double ts = curve.nearest_parameter(start), te = curve.nearest_parameter(end);
  const Vec3 at_d0 = same_bits(first_t, d0) ? first : curve.point(d0);
  const Vec3 at_d1 = same_bits(last_t, d1) ? last : curve.point(d1);
  // On an open curve only one stretch joins the two points, so the order of ts and te decides the
  // direction and same_sense is not consulted.
  if ((at_d0 - at_d1).length() > 1e-6 * size) return {{ts, te}};

  double e = std::fabs(d1 - d0) * 1e-9;
  std::vector<Range> out;
  // Running forward to a smaller parameter has to pass the seam: on [0, 1], from 0.8 to 0.2 gives
  // (0.8, 1) and (0, 0.2). A part shorter than e is dropped, so with te = 0 only (0.8, 1) remains.
  if (same_sense && ts > te) {
    if (std::fabs(d1 - ts) > e) out.emplace_back(ts, d1);
    if (std::fabs(te - d0) > e) out.emplace_back(d0, te);
  } else if (!same_sense && te > ts) {
    // The mirror case: backward on [0, 1], from 0.2 to 0.8 gives (0.2, 0) and (1, 0.8).
    if (std::fabs(d0 - ts) > e) out.emplace_back(ts, d0);
    if (std::fabs(te - d1) > e) out.emplace_back(d1, te);
  } else {
    out.emplace_back(ts, te);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

std::vector<RationalBezier> Curve::beziers_whole() const {
  // No sense is applied here. to_beziers peels off the Trimmed levels and does the reversing
  // before it gets to this call.
  const Curve& c = untrimmed();
  return std::visit(
      overloaded{
          [](const Line& l) { return std::vector<RationalBezier>{straight(l.start, l.end)}; },
          [](const Circle& k) {
            return bezier::arc_to_beziers(k.frame.origin, k.frame.x, k.frame.y, k.radius, k.radius, k.range.first,
                                          k.range.second);
          },
          [](const Ellipse& e) {
            return bezier::arc_to_beziers(e.frame.origin, e.frame.x, e.frame.y, e.semi_x, e.semi_y, e.range.first,
                                          e.range.second);
          },
          [&](const Parabola& p) {
            std::vector<RationalBezier> out;
            // conic_bezier gives nothing when no control point and weight can be found; the result
            // is then an empty list.
            if (auto b = conic_bezier(c, p.range.first, p.range.second)) out.push_back(*b);
            return out;
          },
          [&](const Hyperbola& h) {
            std::vector<RationalBezier> out;
            if (auto b = conic_bezier(c, h.range.first, h.range.second)) out.push_back(*b);
            return out;
          },
          [](const NurbsCurve& n) {
            std::vector<RationalBezier> out;
            if (!well_formed(n)) return out;
            for (auto& span : n.beziers()) out.push_back(span.first);
            return out;
          },
          [](const Sampled&) { return std::vector<RationalBezier>{}; },
          [](const Trimmed&) { return std::vector<RationalBezier>{}; },
          [](const Unsupported&) { return std::vector<RationalBezier>{}; },
      },
      static_cast<const CurveKind&>(c));
}

std::vector<RationalBezier> Curve::to_beziers(double tol) const {
  if (const auto* t = std::get_if<Trimmed>(this)) {
    if (!t->basis) return {};
    std::vector<RationalBezier> out = t->basis->to_beziers(tol);
    if (!t->same_sense) {
      // Both steps are needed: pieces A, B must become B reversed, then A reversed, so that each
      // still ends where the next begins. Nested trims each apply their own reversal as the
      // recursion returns.
      std::reverse(out.begin(), out.end());
      for (auto& b : out) b = reversed(b);
    }
    return out;
  }
  if (std::holds_alternative<Sampled>(*this)) {
    auto [d0, d1] = domain();
    // The list starts with the first point because walk adds only the ends of its stretches. tol
    // matters only in this branch; the other kinds convert without it.
    std::vector<Vec3> points{point(d0)};
    walk(*this, 0, points, d0, d1, std::fmax(tol, 1e-12));
    return straight_pieces(points);
  }
  return beziers_whole();
}

std::vector<RationalBezier> Curve::beziers_between(const Vec3& start, const Vec3& end, bool same_sense) const {
  const Curve& c = unwrap_sense(*this, same_sense);
  // same_sense already holds the flips of the levels peeled off, so sampling starts from c;
  // starting from this curve would count those flips twice.
  auto via_samples = [&] { return straight_pieces(c.sample_between(start, end, same_sense)); };
  auto conic = [&] {
    auto [t0, t1] = conic_params(c, start, end);
    std::vector<RationalBezier> out;
    if (auto b = conic_bezier(c, t0, t1)) out.push_back(*b);
    return out;
  };
  return std::visit(overloaded{
                        [&](const Line&) { return via_samples(); },
                        [&](const Circle& k) {
                          // arc_angles turns the sense into a signed sweep, so a clockwise arc
                          // reaches arc_to_beziers with a1 below a0.
                          auto [a0, a1] = arc_angles(k.frame, start, end, same_sense, k.radius, k.radius);
                          return bezier::arc_to_beziers(k.frame.origin, k.frame.x, k.frame.y, k.radius, k.radius,
                                                        a0, a1);
                        },
                        [&](const Ellipse& e) {
                          auto [a0, a1] = arc_angles(e.frame, start, end, same_sense, e.semi_x, e.semi_y);
                          return bezier::arc_to_beziers(e.frame.origin, e.frame.x, e.frame.y, e.semi_x, e.semi_y,
                                                        a0, a1);
                        },
                        [&](const Parabola&) { return conic(); },
                        [&](const Hyperbola&) { return conic(); },
                        [&](const NurbsCurve& n) {
                          if (!well_formed(n)) return via_samples();
                          return nurbs_beziers_between(n, start, end, same_sense);
                        },
                        [&](const Sampled&) { return via_samples(); },
                        [&](const Trimmed&) { return via_samples(); },
                        [&](const Unsupported&) { return via_samples(); },
                    },
                    static_cast<const CurveKind&>(c));
}

std::vector<Vec3> Curve::sample_between(const Vec3& start, const Vec3& end, bool same_sense) const {
  const Curve& c = unwrap_sense(*this, same_sense);
  // Sampled curves return their whole stored list as it stands: start, end and the sense are not
  // used, and this return comes before snap_ends.
  if (const auto* s = std::get_if<Sampled>(&c)) return s->points;
  auto conic = [&] {
    auto [t0, t1] = conic_params(c, start, end);
    return points_of(adaptive_samples(t0, t1, [&](double t) { return c.point(t); }));
  };
  std::vector<Vec3> out = std::visit(
      overloaded{
          [&](const Line&) { return std::vector<Vec3>{start, end}; },
          [&](const Circle& k) { return arc(k.frame, start, end, same_sense, k.radius, k.radius); },
          [&](const Ellipse& e) { return arc(e.frame, start, end, same_sense, e.semi_x, e.semi_y); },
          [&](const Parabola&) { return conic(); },
          [&](const Hyperbola&) { return conic(); },
          [&](const NurbsCurve& n) {
            // An invalid spline falls back to the chord between the given points, and
            // beziers_between turns that chord into one straight piece.
            if (!well_formed(n)) return std::vector<Vec3>{start, end};
            return nurbs_sample_between(n, start, end, same_sense);
          },
          [&](const Sampled& s) { return s.points; },
          [&](const Trimmed&) { return std::vector<Vec3>{start, end}; },
          [&](const Unsupported&) { return std::vector<Vec3>{start, end}; },
      },
      static_cast<const CurveKind&>(c));
  // Runs after every kind has produced its points. Results made directly from start and end
  // already match and stay unchanged.
  snap_ends(out, start, end);
  return out;
}

}  // namespace orvalinth::nurbs::geometry
