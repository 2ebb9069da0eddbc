// Parameter-space samples of edges on the face surfaces as written, and point projection onto
// those surfaces.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth/polyline.hpp"
#include "read_support.hpp"
#include "write_support.hpp"

namespace orvalinth_brep_file::write::detail {

namespace {

namespace core = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

constexpr double pi = std::numbers::pi;
// x moved by whole turns to within half a turn of `to` (strictly above to - pi, at most to + pi).
// Far-off or non-finite values are left alone: stepping a turn at a time would never reach.
double towards(double x, double to) {
  if (!std::isfinite(x) || !std::isfinite(to) || std::fabs(x - to) > 1e6) return x;
  // One rounded division does the whole move, so the loops below only mop up rounding. With x =
  // 0.1 and to = 6.2 the quotient is about -0.97, rounds to -1, and x becomes about 6.383.
  x -= std::round((x - to) / two_pi) * two_pi;
  while (x - to > pi) x -= two_pi;
  while (x - to < -pi) x += two_pi;
  return x;
}

bool nurbs_profile(const Curve& c) { return std::holds_alternative<NurbsCurve>(c.untrimmed()); }

// An arc counts as well as a full circle, since only the kind of curve is tested; uv_samples
// checks the profile's range itself.
bool round_profile(const Curve& c) {
  const Curve& base = c.untrimmed();
  return std::holds_alternative<core::Circle>(base) || std::holds_alternative<core::Ellipse>(base);
}

// Clamps (u, v) into the domain where the surface is a spline in that direction.
void clamp_uv(const Surface& s, double& u, double& v) {
  auto [du, dv] = s.domain();
  auto clamp = [](double x, core::Range r) {
    // A domain may run backwards, and std::clamp needs lo <= hi.
    double lo = std::fmin(r.first, r.second), hi = std::fmax(r.first, r.second);
    return std::clamp(x, lo, hi);
  };
  // The profile runs along v on a revolution but along u on an extrusion, so just that direction
  // is held; the other may run past the domain.
  bool cu = false, cv = false;
  if (std::holds_alternative<NurbsSurface>(s)) cu = cv = true;
  if (const auto* r = std::get_if<core::Revolution>(&s); r && nurbs_profile(r->profile)) cv = true;
  if (const auto* e = std::get_if<core::Extrusion>(&s); e && nurbs_profile(e->profile)) cu = true;
  if (cu) u = clamp(u, du);
  if (cv) v = clamp(v, dv);
}

// The step along u that tells a pole from an ordinary point.
double pole_step(const Surface& s, double u) {
  bool spline = std::holds_alternative<NurbsSurface>(s);
  if (const auto* e = std::get_if<core::Extrusion>(&s); e && nurbs_profile(e->profile)) spline = true;
  if (!spline) return 1.0;
  auto du = s.domain().first;
  double lo = std::fmin(du.first, du.second), hi = std::fmax(du.first, du.second);
  // At most half the domain, turned back where it would leave it: on [0, 0.4] the step is 0.2, and
  // from u = 0.3 it becomes -0.2.
  double step = std::fmin(0.5 * (hi - lo), 1.0);
  return u + step > hi ? -step : step;
}

}  // namespace

// Every kind but these two answers true, so callers here test closed_u alongside it before
// shifting u by whole turns.
bool WrittenSurface::u_is_angle() const {
  return !std::holds_alternative<NurbsSurface>(surface) && !std::holds_alternative<core::Extrusion>(surface);
}

bool WrittenSurface::v_periodic() const {
  if (std::holds_alternative<core::Torus>(surface)) return true;
  const auto* r = std::get_if<core::Revolution>(&surface);
  return r && round_profile(r->profile);
}

// Gauss-Newton descent on the distance from s(u, v) to p. A step is taken just when it shortens
// that distance, so the result is no farther from p than the clamped start; it need not lie on p,
// and callers measure what is left.
Vec2 polish_from(const Surface& s, const Vec3& p, double u, double v) {
  clamp_uv(s, u, v);
  auto [du, dv] = s.domain();
  const double hu = std::fmax(std::fabs(du.second - du.first), 1e-9) * 1e-6;
  const double hv = std::fmax(std::fabs(dv.second - dv.first), 1e-9) * 1e-6;
  const double target = (p.length() + 1) * 1e-14;
  for (int i = 0; i < 24; ++i) {
    Vec3 r = s.point(u, v) - p;
    double d = r.length();
    if (d <= target) break;
    Vec3 su = (s.point(u + hu, v) - s.point(u - hu, v)) / (2 * hu);
    Vec3 sv = (s.point(u, v + hv) - s.point(u, v - hv)) / (2 * hv);
    double a = su.dot(su), b = su.dot(sv), c = sv.dot(sv);
    double det = a * c - b * b;
    // The tangents are parallel or one vanishes, as at a pole, so no step can be solved for. The
    // negated test also stops on NaN.
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) break;
    double gu = su.dot(r), gv = sv.dot(r);
    // Cramer's rule on the 2 by 2 normal equations, with matrix (a b; b c) and right side (gu,
    // gv).
    double un = u - (c * gu - b * gv) / det;
    double vn = v - (a * gv - b * gu) / det;
    clamp_uv(s, un, vn);
    // Tested after clamping, so the point measured is the one kept; a NaN distance ends the search
    // as well.
    if (!((s.point(un, vn) - p).length() < d)) break;
    u = un;
    v = vn;
  }
  return {u, v};
}

// Retries from four starts, 1% of the domain to each side, when the first descent stops short of
// p, since a start on a pole or in a poor spot can stall. The closest result wins, and a tie keeps
// the earlier one.
Vec2 polish_on(const Surface& s, const Vec3& p, double u, double v) {
  Vec2 best = polish_from(s, p, u, v);
  double best_d = (s.point(best.x, best.y) - p).length();
  if (best_d <= (p.length() + 1) * 1e-9) return best;
  auto [du_r, dv_r] = s.domain();
  double du = std::fabs(du_r.second - du_r.first) * 0.01, dv = std::fabs(dv_r.second - dv_r.first) * 0.01;
  for (Vec2 start : {Vec2{u, v - dv}, Vec2{u, v + dv}, Vec2{u - du, v}, Vec2{u + du, v}}) {
    Vec2 c = polish_from(s, p, start.x, start.y);
    double d = (s.point(c.x, c.y) - p).length();
    if (d < best_d) {
      best = c;
      best_d = d;
    }
  }
  return best;
}

// The hint and the result are in written parameters, while the surface works in its own v: with
// v_scale 0.5 a hint of v = 4 goes in as 2, and a found 2 comes back as 4. The hint also picks the
// branch, before polishing, so that the descent starts on the right side.
std::optional<Vec2> WrittenSurface::project(const Vec3& p, std::optional<Vec2> hint) const {
  std::optional<Vec2> scaled;
  if (hint) scaled = Vec2{hint->x, v_scale ? hint->y * *v_scale : hint->y};
  auto found = surface.project_hint(p, scaled);
  if (!found) return std::nullopt;
  double u = found->x, v = found->y;
  if (scaled) {
    const double hu = scaled->x, hv = scaled->y;
    const bool angle = u_is_angle();
    if (closed_u && angle) u = towards(u, hu);
    if (v_periodic()) v = towards(v, hv);
    auto [du, dv] = surface.domain();
    // Both ends of a closed spline direction are the same point, so a value within a millionth of
    // the span of either end takes the end nearer the hint. On [0, 1] with hint 0.9, a found 0
    // becomes 1.
    auto seam = [](double x, double h, core::Range r) {
      double g = std::fabs(r.second - r.first) * 1e-6;
      if (std::fabs(x - r.first) <= g || std::fabs(x - r.second) <= g)
        return std::fabs(h - r.first) <= std::fabs(h - r.second) ? r.first : r.second;
      return x;
    };
    if (closed_u && !angle) u = seam(u, hu, du);
    if (closed_v && !v_periodic()) v = seam(v, hv, dv);
  }
  Vec2 r = polish_on(surface, p, u, v);
  if (v_scale) r.y /= *v_scale;
  return r;
}

std::pair<bool, double> WrittenSurface::holds(const Vec3& p, double size) const {
  double distance = 0;
  // Turning about the axis changes neither height nor radius, so the test is made in that half
  // plane: p's (height, radius) against the profile's. The angle of p plays no part.
  if (const auto* r = std::get_if<core::Revolution>(&face_surface)) {
    double la = r->axis_direction.length();
    Vec3 d = la > 1e-30 ? r->axis_direction / la : Vec3{0, 0, 1};
    Vec3 rel = p - r->axis_origin;
    double a = rel.dot(d);
    double radial = (rel - d * a).length();
    auto f = [&](double t) {
      Vec3 q = r->profile.point(t) - r->axis_origin;
      double m = q.dot(d);
      double rt = (q - d * m).length();
      return std::sqrt((m - a) * (m - a) + (rt - radial) * (rt - radial));
    };
    auto [t0, t1] = r->profile.domain();
    double span = t1 - t0;
    double best_t = t0, best = f(t0);
    // The even scan finds the right dip among several; the thirds search after it assumes a single
    // minimum between the neighbouring samples. Sixty rounds shrink that bracket by about 3e-11.
    for (int i = 1; i <= 256; ++i) {
      double t = t0 + i * span / 256;
      double ft = f(t);
      if (ft < best) {
        best = ft;
        best_t = t;
      }
    }
    double lo = best_t - std::fabs(span) / 256, hi = best_t + std::fabs(span) / 256;
    for (int i = 0; i < 60; ++i) {
      double third = (hi - lo) / 3;
      double m1 = lo + third, m2 = hi - third;
      if (f(m1) <= f(m2))
        hi = m2;
      else
        lo = m1;
    }
    distance = f((lo + hi) / 2);
  } else {
    auto uv = face_surface.project(p);
    if (!uv) return {false, INFINITY};
    Vec2 q = polish_on(face_surface, p, uv->x, uv->y);
    distance = (face_surface.point(q.x, q.y) - p).length();
  }
  return {distance <= size * 1e-6, distance};
}

// Projects q near b, then shifts angles by whole turns towards the stretch between a and b. When
// the projection fails, b itself is the answer.
Vec2 junction_hint(const WrittenSurface& w, const Vec3& q, Vec2 a, Vec2 b) {
  auto r = w.project(q, b);
  if (!r) return b;
  Vec2 out = *r;
  auto bring = [](double& x, double p, double q2) {
    // The margin keeps a value on either end from jumping a turn through rounding. Between 0 and
    // 4, x = 7 becomes about 0.717; if the stretch is shorter than a turn, x may still land below
    // lo.
    double lo = std::fmin(p, q2) - 1e-9, hi = std::fmax(p, q2) + 1e-9;
    if (!std::isfinite(x) || !std::isfinite(lo) || !std::isfinite(hi) || std::fabs(x - lo) > 1e6) return;
    if (x < lo) x += std::ceil((lo - x) / two_pi) * two_pi;
    if (x > hi) x -= std::ceil((x - hi) / two_pi) * two_pi;
  };
  if (w.closed_u && w.u_is_angle()) bring(out.x, a.x, b.x);
  if (w.v_periodic()) bring(out.y, a.y, b.y);
  return out;
}

// Picks curve parameters, then projects each point with the previous result as hint, so the
// samples stay on one branch. On success hint leaves holding the last sample, ready for the next
// piece; on refusal it is unchanged.
Written<Samples> uv_samples(const WrittenCurve& c, const WrittenSurface& w, std::optional<Vec2>& hint, bool same_way,
                            bool joined, double r0, double r1, double size) {
  // Samples come out in walking order, from r1 down to r0 when same_way is false. The sort below
  // relies on r0 <= r1.
  const double a = same_way ? r0 : r1, b = same_way ? r1 : r0;
  const double span = b - a;
  std::vector<double> params;
  for (int k = 0; k <= 16; ++k) params.push_back(a + k * span / 16);
  {
    orvalinth::math::Aabb box{c.point(a), c.point(a)};
    for (int k = 1; k <= 8; ++k) {
      Vec3 p = c.point(a + k * span / 8);
      box.min = box.min.min(p);
      box.max = box.max.max(p);
    }
    double diagonal = (box.max - box.min).length();
    // A thousandth of the curve's rough extent: a diagonal of 50 gives 0.05. The floor keeps a
    // point-like or non-finite box from giving zero or NaN.
    const double eps = std::fmax(std::isfinite(diagonal) ? diagonal : 0.0, 1e-9) * 0.001;
    std::vector<std::pair<double, Vec3>> stations;
    for (int k = 0; k <= 11; ++k) stations.emplace_back(a + k * span / 12, c.point(a + k * span / 12));
    stations.emplace_back(b, c.point(b));
    // Each pass halves the intervals whose midpoint strays from the chord by more than eps, so
    // points gather where the curve bends. Eight passes bound the growth to 256 parts per starting
    // interval.
    for (int pass = 0; pass < 8; ++pass) {
      std::vector<std::pair<double, Vec3>> next;
      bool inserted = false;
      for (std::size_t i = 0; i < stations.size(); ++i) {
        next.push_back(stations[i]);
        if (i + 1 == stations.size()) break;
        const auto& [ti, pi_] = stations[i];
        const auto& [tj, pj] = stations[i + 1];
        if ((pj - pi_).length() > eps) {
          double m = (ti + tj) / 2;
          Vec3 pm = c.point(m);
          if ((pm - (pi_ + pj) * 0.5).length() > eps) {
            next.emplace_back(m, pm);
            inserted = true;
          }
        }
      }
      stations = std::move(next);
      if (!inserted) break;
    }
    for (const auto& s : orvalinth::flatten::simplify_params(stations, eps)) params.push_back(s.first);
  }
  // std::strong_order ranks NaN too, which plain < does not, and std::sort needs a consistent
  // order.
  if (same_way)
    std::sort(params.begin(), params.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
  else
    std::sort(params.begin(), params.end(), [](double x, double y) { return std::strong_order(y, x) < 0; });
  {
    // The even and the bend-following lists can meet, as 4/16 and 3/12 of the span do, and must
    // not give two samples at one place.
    std::vector<double> kept;
    for (double t : params)
      if (kept.empty() || !(std::fabs(t - kept.back()) <= std::fabs(span) * 1e-12)) kept.push_back(t);
    params = std::move(kept);
  }

  // Taken now because hint is overwritten at the end.
  const bool first_unhinted = !hint.has_value();
  const double vs = w.v_scale.value_or(1.0);
  Samples out;
  std::optional<Vec2> previous = hint;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const double t = params[i];
    const Vec3 p = c.point(t);
    auto found = w.project(p, previous);
    if (!found) return unexpected(WriteError{refusal::NotFinite{"a parameter curve"}});
    double u = found->x, v = found->y;
    // With nothing to follow, angles start in [0, 2 pi), and one within 1e-9 of a full turn
    // becomes 0.
    if (i == 0 && !previous) {
      auto normal = [&](double x, bool periodic) {
        if (!periodic) return x;
        double r = wrap(x);
        return r >= two_pi - 1e-9 ? 0.0 : r;
      };
      const bool angle_u = w.closed_u && w.u_is_angle();
      double un = normal(u, angle_u), vn = normal(v, w.v_periodic());
      const auto* face_rev = std::get_if<core::Revolution>(&w.face_surface);
      if (face_rev && w.v_periodic()) {
        auto [lo0, hi0] = WrittenCurve::profile_of(face_rev->profile).domain();
        double lo = std::fmin(lo0, hi0), hi = std::fmax(lo0, hi0);
        double g = std::fabs(hi - lo) * 1e-9;
        auto in_range = [&](double x) { return lo - g <= x && x <= hi + g; };
        // A revolved circle can reach one point at two settings, half a turn apart in u with
        // different v. Both are tried from the middle of the face's profile range; if neither
        // fits, the first answer stands.
        if (!in_range(vn)) {
          double tolerance = 10 * std::fmax((w.at(u, v) - p).length(), (p.length() + 1) * 1e-9);
          double mid = (lo + hi) / 2;
          bool taken = false;
          for (double su : {u + pi, u}) {
            Vec2 q = polish_on(w.surface, p, su, mid * vs);
            q.y /= vs;
            double qu = normal(q.x, angle_u), qv = normal(q.y, w.v_periodic());
            if (in_range(qv) && (w.at(q.x, q.y) - p).length() <= tolerance) {
              un = qu;
              vn = qv;
              taken = true;
              break;
            }
          }
          (void)taken;
        }
      }
      u = un;
      v = vn;
    }
    // Keeps u exactly constant along a line of constant u, and carries it into a pole, where any u
    // fits. A joined piece's first sample is left out, as its hint comes from elsewhere.
    if (previous && !(i == 0 && joined)) {
      if ((w.at(previous->x, v) - p).length() <= std::fmax(size * 1e-9, 1e-7)) u = previous->x;
    }
    out.params.push_back(t);
    out.uvs.push_back({u, v});
    previous = Vec2{u, v};
  }
  const std::size_t n = out.uvs.size();
  // The first sample had no hint to choose a seam side, so the second one decides.
  if (first_unhinted && n >= 2) {
    auto [du, dv] = w.surface.domain();
    auto seam = [](double& x, double next, core::Range r) {
      double g = std::fabs(r.second - r.first) * 1e-6;
      if (std::fabs(x - r.first) <= g || std::fabs(x - r.second) <= g)
        x = std::fabs(next - r.first) <= std::fabs(next - r.second) ? r.first : r.second;
    };
    if (w.closed_u && !w.u_is_angle()) seam(out.uvs[0].x, out.uvs[1].x, du);
    // Skipped under v_scale, because dv is in the surface's own v and the samples are in written
    // v.
    if (w.closed_v && !w.v_periodic() && !w.v_scale) seam(out.uvs[0].y, out.uvs[1].y, dv);
  }
  // At a pole a step in u leaves the point where it is, so the u found there means nothing.
  // Leading samples of that sort take the u of the first sample off the pole; if all sit on it,
  // they stay as found.
  if ((first_unhinted || joined) && n > 0) {
    const double ptol = std::fmax(size * 1e-9, 1e-7);
    std::size_t first_off = n;
    for (std::size_t i = 0; i < n; ++i) {
      double s = pole_step(w.surface, out.uvs[i].x);
      if (!((w.at(out.uvs[i].x + s, out.uvs[i].y) - c.point(out.params[i])).length() <= ptol)) {
        first_off = i;
        break;
      }
    }
    if (first_off < n)
      for (std::size_t i = 0; i < first_off; ++i) out.uvs[i].x = out.uvs[first_off].x;
  }
  if (n > 0)
    hint = out.uvs.back();
  else
    hint.reset();
  return out;
}

}  // namespace orvalinth_brep_file::write::detail
