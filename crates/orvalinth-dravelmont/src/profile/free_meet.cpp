// The numerical meet of a segment pair with a free-form shape: both shapes sampled, the second's
// chords in a box tree, close chord pairs refined by Newton steps, near-parallel contacts followed
// along the curves to tell runs from touches, touching points located by bisection on the
// tangents' cross product.

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth_dravelmont/curve_hits.hpp"
#include "profile/hit_math.hpp"

namespace orvalinth_dravelmont::curve_hits {

namespace {

// Finds where two shapes meet, as shared runs and single points. The chords of one shape's samples
// query a box tree over the other's, and pairs that lie close enough seed a Newton refinement in
// both parameters. A refined contact with nearly parallel tangents is followed both ways along the
// curves and recorded as a claim, which also stops later chord pairs from working on the same
// contact again. Claims that prove to be runs are returned first, then the points that no run
// covers. Parameters within 1e-12 of an end are snapped to exactly 0 or 1.
double snap(double t) { return t < 1e-12 ? 0.0 : (t > 0.999999999999 ? 1.0 : t); }

// Parameter ranges on both shapes that one followed contact covers. The a range is kept ascending,
// but b may run backwards when the shapes are traversed in opposite directions, so only b is
// sorted in the test.
struct Claim {
  double a_from, a_to, b_from, b_to;
  bool real;

  bool holds(double ta, double tb) const {
    return a_from - 1e-9 <= ta && ta <= a_to + 1e-9 && std::fmin(b_from, b_to) - 1e-9 <= tb &&
           tb <= std::fmax(b_from, b_to) + 1e-9;
  }
};

double chord_total(const std::vector<std::pair<double, Vec2>>& s) {
  double total = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) total += s[i].second.distance(s[i + 1].second);
  return total;
}

}  // namespace

void Chords::build(std::vector<Box>& nodes, const std::vector<std::pair<double, Vec2>>& samples, std::size_t node,
                   std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) {
    const Vec2 &a = samples[lo].second, &b = samples[hi].second;
    nodes[node] = {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
    return;
  }
  const std::size_t mid = (lo + hi) / 2;
  build(nodes, samples, 2 * node, lo, mid);
  build(nodes, samples, 2 * node + 1, mid, hi);
  const Box &l = nodes[2 * node], &r = nodes[2 * node + 1];
  nodes[node] = {std::fmin(l.x0, r.x0), std::fmin(l.y0, r.y0), std::fmax(l.x1, r.x1), std::fmax(l.y1, r.y1)};
}

void Chords::visit(const std::vector<Box>& nodes, std::size_t node, std::size_t lo, std::size_t hi, const Box& q,
                   std::vector<std::size_t>& out) {
  const Box& b = nodes[node];
  if (q.x1 < b.x0 || b.x1 < q.x0 || q.y1 < b.y0 || b.y1 < q.y0) return;
  if (hi - lo == 1) {
    out.push_back(lo);
    return;
  }
  const std::size_t mid = (lo + hi) / 2;
  visit(nodes, 2 * node, lo, mid, q, out);
  visit(nodes, 2 * node + 1, mid, hi, q, out);
}

// Follows w from t in increments of step while its points keep a foot strictly inside o and within
// tol. It returns the last good parameters, the summed chord length and whether the walk stopped
// because a shape ran out. Starting at w's end with an outward step gives length 0 and true.
Walked walk(const Shape& w, const Shape& o, double t, double u, double step, double tol) {
  double g = clamp01(t + step);
  if (g == t) return {t, u, 0.0, true};
  double length = 0;
  const auto probe = [&](double at, double from, double& found) {
    const Vec2 p = w.point(at);
    found = foot_at(o, p, from);
    return found > 0 && found < 1 && p.distance(o.point(found)) <= tol;
  };
  for (;;) {
    double found = 0;
    if (probe(g, u, found)) {
      length += w.point(g).distance(w.point(t));
      t = g;
      u = found;
      g = clamp01(t + step);
      if (g == t) return {t, u, length, true};
      continue;
    }
    // The contact ends somewhere between t and the failed step, so bisection narrows it down. u
    // moves only on a successful probe, which keeps it paired with good.
    double good = t, bad = g;
    for (int i = 0; i < 60; ++i) {
      const double mid = (good + bad) / 2;
      if (mid == good || mid == bad) break;
      if (probe(mid, u, found)) {
        good = mid;
        u = found;
      } else {
        bad = mid;
      }
    }
    length += w.point(good).distance(w.point(t));
    // A foot beyond o's range means o itself ended here. A foot still inside means the curves drew
    // apart.
    const double beyond = foot_at(o, w.point(bad), u);
    return {good, u, length, beyond <= 0 || beyond >= 1};
  }
}

Stretch stretch(double tol, const Shape& w, const Shape& o, std::size_t n, double t, double u) {
  const double step = 1.0 / static_cast<double>(n);
  const Walked back = walk(w, o, t, u, -step, tol);
  const Walked fwd = walk(w, o, t, u, step, tol);
  Stretch out{back.t, fwd.t, back.u, fwd.u, back.length + fwd.length, back.ends && fwd.ends, false};
  const auto closeness = [&](double f) {
    const Vec2 p = w.point(back.t + f * (fwd.t - back.t));
    return p.distance(o.point(foot_at(o, p, back.u + f * (fwd.u - back.u))));
  };
  double m = tol;
  for (int i = 1; i <= 7; ++i) m = std::fmin(m, closeness(i / 8.0));
  // The gap near both ends must be at most halfway from the smallest gap m to tol. A plain touch
  // fails: if its gap grows as a parabola from 0 in the middle to tol at the ends, then at 5% it
  // is already 0.81 tol, above 0.5 tol.
  out.close = (tol - m) / 2 >= closeness(0.05) - m && (tol - m) / 2 >= closeness(0.95) - m;
  return out;
}

std::vector<Meet> free_meet(const Shape& a, const Shape& b, double tol) {
  const auto sa = a.samples(), sb = b.samples();
  if (!(chord_total(sa) > tol) || !(chord_total(sb) > tol)) return {};
  // With a tolerance of zero or more, passing the length check means at least two samples each, so
  // neither subtraction wraps around.
  const std::size_t na = sa.size() - 1, nb = sb.size() - 1;
  const bool a_line = std::holds_alternative<Shape::Line>(a.kind), b_line = std::holds_alternative<Shape::Line>(b.kind);
  double max_b = 0;
  if (!b_line)
    for (std::size_t j = 0; j < nb; ++j) max_b = std::fmax(max_b, sb[j].second.distance(sb[j + 1].second));
  std::vector<Chords::Box> nodes(4 * nb);
  Chords::build(nodes, sb, 1, 0, nb);

  std::vector<Claim> claims;
  std::vector<std::pair<Vec2, Meet::Point>> found;
  const auto claimed = [&](double ta, double tb) {
    for (const Claim& c : claims)
      if (c.holds(ta, tb)) return true;
    return false;
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < na; ++i) {
    const Vec2 a0 = sa[i].second, a1 = sa[i + 1].second;
    const double ca = a_line ? 0.0 : a0.distance(a1);
    // Curves bulge away from their chords, so a quarter of the chord lengths is added to tol, with
    // lines counting as 0. Using the longest b chord makes the query at least as wide as the exact
    // test below: chords of 0.4 and 0.2 with tol 0.01 may be 0.16 apart.
    const double reach = (max_b + ca) * 0.25 + tol;
    const Chords::Box query{std::fmin(a0.x, a1.x) - reach, std::fmin(a0.y, a1.y) - reach, std::fmax(a0.x, a1.x) + reach,
                            std::fmax(a0.y, a1.y) + reach};
    candidates.clear();
    Chords::visit(nodes, 1, 0, nb, query, candidates);
    for (std::size_t j : candidates) {
      const Vec2 b0 = sb[j].second, b1 = sb[j + 1].second;
      const double cb = b_line ? 0.0 : b0.distance(b1);
      // Closest points of the two chords.
      constexpr double eps = 2.220446049250313e-16;
      const Vec2 dA = a1 - a0, dB = b1 - b0, r = a0 - b0;
      const double aa = dA.length_squared(), e = dB.length_squared(), f = dB.dot(r);
      double s = 0, u = 0;
      if (aa <= eps) {
        u = e > eps ? clamp01(f / e) : 0.0;
      } else {
        const double c = dA.dot(r);
        if (e <= eps) {
          s = clamp01(-c / aa);
        } else {
          const double bb = dA.dot(dB), denom = aa * e - bb * bb;
          // Parallel chords have no unique closest pair, so s starts at 0 and u follows from it.
          // When u has to be clamped, s is solved again for that end of the b chord.
          s = denom > 0 ? clamp01((bb * f - c * e) / denom) : 0.0;
          u = (f + bb * s) / e;
          if (u < 0) {
            u = 0;
            s = clamp01(-c / aa);
          } else if (u > 1) {
            u = 1;
            s = clamp01((bb - c) / aa);
          }
        }
      }
      if (!((a0 + dA * s).distance(b0 + dB * u) <= (cb + ca) * 0.25 + tol)) continue;
      double ta = sa[i].first + s * (sa[i + 1].first - sa[i].first);
      double tb = sb[j].first + u * (sb[j + 1].first - sb[j].first);
      if (claimed(ta, tb)) continue;

      for (int step = 0; step < 64; ++step) {
        const Vec2 P = a.point(ta), Q = b.point(tb), da = a.d(ta), db = b.d(tb);
        const double g = -da.dot(db);
        // The tiny enlargement keeps the determinant above zero when the tangents are parallel,
        // where the plain system would be singular. A zero tangent still gives no positive
        // determinant, and the loop then keeps the current parameters.
        const double ka = da.length_squared() * 1.000000000001, kb = db.length_squared() * 1.000000000001;
        const double det = ka * kb - g * g;
        if (!(det > 0) || !std::isfinite(det)) break;
        const Vec2 F = P - Q;
        const double delta_a = (g * (-db.dot(F)) - kb * da.dot(F)) / det;
        const double delta_b = (g * da.dot(F) - ka * (-db.dot(F))) / det;
        const double next_a = clamp01(ta + delta_a), next_b = clamp01(tb + delta_b);
        const bool done = std::fabs(next_a - ta) + std::fabs(next_b - tb) < 1e-15;
        ta = next_a;
        tb = next_b;
        if (done) break;
      }
      // Checked again because refinement may have slid the pair into a contact that was already
      // followed.
      if (claimed(ta, tb)) continue;

      const Vec2 da = a.d(ta), db = b.d(tb);
      const double la = da.length_squared(), lb = db.length_squared();
      if (la > 0 && lb > 0 && std::fabs(da.cross(db)) / (std::sqrt(la) * std::sqrt(lb)) < 0.001 &&
          a.point(ta).distance(b.point(tb)) <= tol) {
        Claim claim{};
        double length = 0;
        bool ends = false, close = false;
        // The shape with more chords does the walking, so the steps are the finer of the two. The
        // other branch swaps the roles back, so that the claim keeps a first.
        if (na >= nb) {
          const Stretch st = stretch(tol, a, b, na, ta, tb);
          claim = {st.w_from, st.w_to, st.o_from, st.o_to, false};
          length = st.length, ends = st.ends, close = st.close;
        } else {
          const Stretch st = stretch(tol, b, a, nb, tb, ta);
          claim = {st.o_from, st.o_to, st.w_from, st.w_to, false};
          length = st.length, ends = st.ends, close = st.close;
        }
        // Walking along b can leave a descending. Swapping both pairs together keeps each a end
        // matched with its b end.
        if (claim.a_from > claim.a_to) {
          std::swap(claim.a_from, claim.a_to);
          std::swap(claim.b_from, claim.b_to);
        }
        claim.a_from = snap(claim.a_from), claim.a_to = snap(claim.a_to);
        claim.b_from = snap(claim.b_from), claim.b_to = snap(claim.b_to);
        // A run must be longer than tol and either stop at shape ends on both sides or stay close
        // throughout. Other claims remain in the list only to block repeats.
        claim.real = length > tol && (ends || close);
        claims.push_back(claim);
        if (claim.real) continue;

        // Locate the touching point where the tangents turn parallel.
        const double span = sa[i + 1].first - sa[i].first;
        double lo = clamp01(ta - span), hi = clamp01(ta + span);
        if (hi > lo) {
          const double tb_lo = foot(a, b, lo, tb), tb_hi = foot(a, b, hi, tb);
          double c_lo = a.d(lo).cross(b.d(tb_lo));
          const double c_hi = a.d(hi).cross(b.d(tb_hi));
          double cand_a = ta, cand_b = tb;
          bool moved = true;
          if (c_lo == 0) {
            cand_a = lo, cand_b = tb_lo;
          } else if (c_hi == 0) {
            cand_a = hi, cand_b = tb_hi;
          } else if (!std::isnan(c_lo) && !std::isnan(c_hi) && std::signbit(c_lo) == std::signbit(c_hi)) {
            moved = false;
          } else {
            double last = tb_lo;
            bool exact = false;
            for (int k = 0; k < 60 && hi - lo >= 1e-15; ++k) {
              const double mid = (lo + hi) / 2;
              const double tb_mid = foot(a, b, mid, last);
              last = tb_mid;
              const double c = a.d(mid).cross(b.d(tb_mid));
              if (c == 0) {
                cand_a = mid, cand_b = tb_mid, exact = true;
                break;
              }
              // lo keeps the sign of c_lo, so the sign change stays between lo and hi.
              if (std::signbit(c) == std::signbit(c_lo)) {
                lo = mid;
                c_lo = c;
              } else {
                hi = mid;
              }
            }
            if (!exact) {
              cand_a = (lo + hi) / 2;
              cand_b = foot(a, b, cand_a, last);
            }
          }
          // The new point replaces the refined one only if the shapes are still within tol there.
          if (moved && a.point(cand_a).distance(b.point(cand_b)) <= tol) {
            ta = cand_a;
            tb = cand_b;
          }
        }
      }

      ta = snap(ta);
      tb = snap(tb);
      const Vec2 pa = a.point(ta);
      if (!(pa.distance(b.point(tb)) <= tol)) continue;
      bool seen = false;
      // Neighbouring chord pairs often converge to the same point, so the first one found within
      // tol is kept.
      for (const auto& [p, m] : found)
        if (p.distance(pa) <= tol) seen = true;
      if (seen) continue;
      // It counts as a crossing only if each shape changes side of the other; otherwise it is a
      // touch.
      const bool touch = !(changes_side(a, b, ta, tb, tol) && changes_side(b, a, tb, ta, tol));
      found.push_back({pa, Meet::Point{touch, ta, tb}});
    }
  }

  std::vector<Meet> out;
  for (const Claim& c : claims)
    if (c.real) out.push_back(Meet{Meet::Run{c.a_from, c.a_to, c.b_from, c.b_to}});
  for (const auto& [p, m] : found) {
    bool inside = false;
    // A point may have been stored before the run covering it was claimed, so points are filtered
    // once all claims are known.
    for (const Claim& c : claims)
      if (c.real && c.holds(m.ta, m.tb)) inside = true;
    if (!inside) out.push_back(Meet{m});
  }
  return out;
}

}  // namespace orvalinth_dravelmont::curve_hits
