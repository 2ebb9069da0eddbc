/*
 * Builds conic segments, either directly from a control point and weight or as parabola arcs. A
 * parabola may be given by vertex, axis and focal length, by its focus and two ends, or by its
 * vertex and two ends. The three parabola routes reduce their input to a vertex, a unit axis, a
 * focal length and a parameter range, which one helper turns into a conic of weight 1. Input is
 * checked first, and failures come back as invalid_segment errors.
 */
#include "orvalinth_dravelmont/conic.hpp"

#include <cmath>
#include <numbers>
#include <optional>

namespace orvalinth_dravelmont::conic {

namespace {

constexpr double half_pi = std::numbers::pi / 2;

BuildError invalid(StaticText text) { return BuildError::fixed(BuildError::Kind::invalid_segment, text); }

bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// max(|a|, |b|, |c|, 1), NaN lengths skipped.
double scale_of(const Vec2& a, const Vec2& b, const Vec2& c) {
  return std::fmax(std::fmax(std::fmax(a.length(), b.length()), c.length()), 1.0);
}

// The arc of the parabola (vertex, unit axis n, focal length f) from s0 to s1.
struct Arc {
  Vec2 start;
  Segment segment;
};
// The parameter s is the signed distance from the axis, measured along p, which is n turned a
// quarter turn clockwise. The control point is where the two end tangents cross, halfway along in
// s. With the vertex at the origin, n = (0, 1), f = 1 and s from 0 to 2, the start is (0, 0), the
// control (1, 0) and the end (2, 1). s0 may exceed s1, which just runs the arc the other way.
Arc parabola(const Vec2& vertex, const Vec2& n, double f, double s0, double s1) {
  const Vec2 p{n.y, -n.x};
  const auto at = [&](double s) { return vertex + n * (s * s / (4 * f)) + p * s; };
  const Vec2 d0 = n * (s0 / (2 * f)) + p;
  const Vec2 start = at(s0);
  return {start, Segment(profile::Conic{start + d0 * ((s1 - s0) / 2), at(s1), 1.0})};
}

bool finite_arc(const Arc& arc) {
  const auto& c = std::get<profile::Conic>(arc.segment.kind);
  return finite(arc.start) && finite(c.control) && finite(c.to);
}

}  // namespace

// The caller supplies the texts, in this order: point not finite, bad weight, coincident ends,
// control on the chord.
BuiltSegment conic_named(const ConicMessages& messages, const Vec2& from, const Vec2& control, const Vec2& to,
                         double weight) {
  if (!finite(from) || !finite(control) || !finite(to)) return orvalinth::unexpected(invalid(messages[0]));
  if (!(weight > 0) || !std::isfinite(weight)) return orvalinth::unexpected(invalid(messages[1]));
  // Limits grow with the coordinates. At a scale of 1000, eps is 1e-9 for lengths, and the cross
  // product, which is an area, is held against 1e-6.
  const double scale = scale_of(from, to, control), eps = 1e-12 * scale;
  // This must precede the chord test, since a zero chord also gives a zero cross product and would
  // report the wrong cause.
  if (to.distance(from) <= eps) return orvalinth::unexpected(invalid(messages[2]));
  if (std::fabs((control - from).cross(to - from)) <= scale * eps) return orvalinth::unexpected(invalid(messages[3]));
  return Segment(profile::Conic{control, to, weight});
}

BuiltSegment conic(const Vec2& from, const Vec2& control, const Vec2& to, double weight) {
  static constexpr ConicMessages messages{"conic_to: a point is not finite", "conic_to: the weight must be positive and finite",
                                          "conic_to: the end is the current point",
                                          "conic_to: the control point lies on the chord"};
  return conic_named(messages, from, control, to, weight);
}

// The bounds are distances from the axis, not angles or fractions. The axis may have any length
// above the limit because it is normalised here, and the arc's start is returned with the segment
// because a segment does not hold it.
orvalinth::Result<std::pair<Vec2, Segment>, BuildError> parabola_arc(const Vec2& vertex, const Vec2& axis,
                                                                     double focal_length, double from, double to) {
  if (!finite(vertex) || !finite(axis) || !std::isfinite(from) || !std::isfinite(to))
    return orvalinth::unexpected(invalid("parabola: a value is not finite"));
  const double length = axis.length();
  if (length <= 1e-12) return orvalinth::unexpected(invalid("parabola: the axis direction is zero"));
  if (!(focal_length > 0) || !std::isfinite(focal_length))
    return orvalinth::unexpected(invalid("parabola: the focal length must be positive and finite"));
  if (from >= to) return orvalinth::unexpected(invalid("parabola: `from` must be under `to`"));
  Arc arc = parabola(vertex, axis / length, focal_length, from, to);
  // Finite bounds can still square past the largest double; such an arc is refused rather than
  // handed on with infinite coordinates.
  if (!finite_arc(arc)) return orvalinth::unexpected(invalid("parabola: a value is not finite"));
  return std::pair{arc.start, std::move(arc.segment)};
}

// Uses the rule that a point of a parabola is as far from the focus as from the directrix. The
// difference r1 - r2 therefore equals (a - b) dot n, which fixes the axis n up to a mirror image
// about the chord, leaving two candidates to choose from.
BuiltSegment parabola_by_focus(const Vec2& a, const Vec2& b, const Vec2& focus) {
  if (!finite(a) || !finite(b) || !finite(focus))
    return orvalinth::unexpected(invalid("parabola_by_focus: a point is not finite"));
  const double scale = scale_of(a, b, focus), eps = 1e-12 * scale;
  if (b.distance(a) <= eps || std::fabs((b - a).cross(focus - a)) <= scale * eps)
    return orvalinth::unexpected(invalid("parabola_by_focus: the focus lies on the chord"));
  const double r1 = a.distance(focus), r2 = b.distance(focus);
  if (r1 <= eps || r2 <= eps) return orvalinth::unexpected(invalid("parabola_by_focus: the focus is an end of the arc"));
  const BuildError none = invalid("parabola_by_focus: no parabola with that focus passes through both ends");
  const double L = a.distance(b);
  const Vec2 K = (a - b) / L;
  const double k = (r1 - r2) / L;
  // The triangle inequality bounds |k| by 1, so anything beyond is rounding, and it would make the
  // square root below NaN.
  if (std::fabs(k) > 1) return orvalinth::unexpected(none);

  struct Candidate {
    Vec2 n, vertex;
    double f, sa, sb;
    bool spans, same_side;
    double spread;
  };
  std::optional<Candidate> best;
  const double side_of_focus = (b - a).cross(focus - a);
  for (double sign : {1.0, -1.0}) {
    const Vec2 n = K * k + Vec2{K.y, -K.x} * (sign * std::sqrt(1 - k * k));
    // h is the distance from directrix to focus, twice the focal length, so it has to be positive.
    const double h = focus.dot(n) - (a.dot(n) - r1);
    if (!(h > 0)) continue;
    const double f = h / 2;
    const Vec2 v = focus - n * f, p{n.y, -n.x};
    const double sa = (a - v).dot(p), sb = (b - v).dot(p);
    // The flags record whether the vertex (s = 0) lies between the ends and whether it is on the
    // focus side of the chord. The spread measures how lopsided the arc is about its axis.
    const Candidate c{n, v, f, sa, sb, std::fmin(sa, sb) <= 0 && 0 <= std::fmax(sa, sb),
                      (b - a).cross(v - a) * side_of_focus > 0, std::fabs(sa + sb) / (2 * f)};
    if (!best) {
      best = c;
      continue;
    }
    // Ranked by spanning the vertex, then focus side, then smaller spread; a full tie keeps the
    // first. For ends (-4, 0) and (4, 0) with focus (0, 3), the vertices are (0, -1) and (0, 4).
    // Both span, so the focus side picks (0, 4).
    bool better = false;
    if (c.spans != best->spans) better = c.spans;
    else if (c.same_side != best->same_side) better = c.same_side;
    else better = c.spread < best->spread;
    if (better) best = c;
  }
  if (!best) return orvalinth::unexpected(none);
  // Passing sa before sb makes the arc run from a to b even when sa is the larger.
  return parabola(best->vertex, best->n, best->f, best->sa, best->sb).segment;
}

BuiltSegment parabola_by_vertex(const Vec2& from, const Vec2& to, const Vec2& vertex) {
  if (!finite(from) || !finite(to) || !finite(vertex))
    return orvalinth::unexpected(invalid("parabola_by_vertex: a point is not finite"));
  const double scale = scale_of(from, to, vertex), eps = 1e-12 * scale;
  if (to.distance(from) <= eps || std::fabs((to - from).cross(vertex - from)) <= scale * eps)
    return orvalinth::unexpected(invalid("parabola_by_vertex: the vertex lies on the chord"));
  const BuildError none = invalid(
      "parabola_by_vertex: no parabola with that vertex passes through both ends -- the vertex must be the arc's "
      "extreme point");
  const Vec2 a = from - vertex, b = to - vertex;
  // Here beta is the signed angle from a to b seen from the vertex, and the unknown phi is the
  // angle from the axis to a, which puts b at phi + beta.
  const double beta = std::atan2(a.cross(b), a.dot(b));
  double lo = 0, hi = 0;
  // The bracket keeps both ends within a quarter turn of the axis and on opposite sides of it. For
  // beta = 2 it is about -1.571 to -0.429.
  if (beta > 0) {
    lo = std::fmax(-beta, -half_pi);
    hi = std::fmin(half_pi - beta, 0.0);
  } else {
    lo = std::fmax(-half_pi - beta, 0.0);
    hi = std::fmin(-beta, half_pi);
  }
  if (!(hi > lo)) return orvalinth::unexpected(none);
  const double la = a.length(), lb = b.length();
  // A point at distance l and angle x from the axis lies on the parabola when 4f = l * g(x), so
  // the root is where both ends give the same f.
  const auto g = [](double x) { return std::sin(x) * std::sin(x) / std::cos(x); };
  double mid = (lo + hi) / 2, phi = mid;
  for (int evaluations = 1;; ++evaluations) {
    // Bisection ends once the midpoint no longer falls strictly between the bounds, meaning
    // doubles can split them no further.
    if (lo >= mid || mid >= hi) {
      phi = mid;
      break;
    }
    const double d = la * g(mid) - lb * g(mid + beta);
    if (d == 0) {
      phi = mid;
      break;
    }
    if (!std::isfinite(d)) return orvalinth::unexpected(none);
    if (evaluations == 200) {
      phi = mid;
      break;
    }
    // The difference falls as phi rises when beta is positive and rises when it is negative, hence
    // the comparison of both signs.
    if ((d > 0) == (beta > 0)) lo = mid;
    else hi = mid;
    const double next = (lo + hi) / 2;
    if (lo >= next || next >= hi) {
      phi = mid;
      break;
    }
    mid = next;
  }
  // For a = (-2, 1) and b = (2, 1) about the origin, phi is about 1.107, la * g(phi) is 4, and f
  // is 1.
  const double f = la * g(phi) / 4;
  if (!(f > 0) || !std::isfinite(f)) return orvalinth::unexpected(none);
  const double c = std::cos(-phi), s = std::sin(-phi);
  // Turning a back by phi gives the axis direction, and dividing by la makes it a unit vector.
  const Vec2 n = Vec2{a.x * c - a.y * s, a.x * s + a.y * c} / la;
  const Vec2 p{n.y, -n.x};
  const double sa = a.dot(p), sb = b.dot(p);
  if (!std::isfinite(sa / (2 * f)) || !std::isfinite(sb / (2 * f))) return orvalinth::unexpected(none);
  return parabola(vertex, n, f, sa, sb).segment;
}

}  // namespace orvalinth_dravelmont::conic
