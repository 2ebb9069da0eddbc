// Projection of points onto exact surfaces: closed forms for the quadrics, a profile search for
// extrusions and a sampled start with a damped Newton iteration for everything else.
#include "orvalinth/nurbs/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nurbs/geometry_detail.hpp"

namespace orvalinth::nurbs::geometry {

using curve::NurbsCurve;
using detail::overloaded;
using math::Vec2;
using math::Vec3;
using surface::NurbsSurface;

namespace {

constexpr double turn = 2 * detail::pi;

// The angle moved to the branch of a hint value (unchanged without a hint).
double to_branch(double angle, const std::optional<double>& hint) {
  return hint ? branch_by(turn, angle, *hint) : angle;
}

struct Local {
  double x, y, z;
};
Local local(const Frame& f, const Vec3& p) {
  Vec3 d = p - f.origin;
  return {d.dot(f.x), d.dot(f.y), d.dot(f.z)};
}

std::optional<double> hint_u(const std::optional<Vec2>& hint) {
  return hint ? std::optional<double>(hint->x) : std::nullopt;
}
std::optional<double> hint_v(const std::optional<Vec2>& hint) {
  return hint ? std::optional<double>(hint->y) : std::nullopt;
}

Vec2 project_torus(const Surface& surface, const Torus& t, const Vec3& p, const std::optional<Vec2>& hint) {
  auto [dx, dy, dz] = local(t.frame, p);
  double rho = std::sqrt(dx * dx + dy * dy);
  double u = std::atan2(dy, dx);
  double v = std::atan2(dz, rho - t.major_radius);
  if (t.minor_radius > t.major_radius) {
    // A self-intersecting torus: the point may lie nearer the sheet seen from the far side of the axis.
    double u2 = u > 0 ? u - detail::pi : u + detail::pi;
    double v2 = std::atan2(dz, -rho - t.major_radius);
    if ((surface.point(u2, v2) - p).length_squared() < (surface.point(u, v) - p).length_squared()) {
      u = u2;
      v = v2;
    }
  }
  u = to_branch(u, hint_u(hint));
  v = to_branch(v, hint_v(hint));
  return {u, v};
}

// One-dimensional search along the profile for the ruling nearest p, then the foot along it.
Vec2 project_extrusion(const Extrusion& e, const Vec3& p, const std::optional<Vec2>& hint) {
  const Curve& c = e.profile;
  const Vec3& dir = e.direction;
  double len2 = dir.length_squared();
  Vec3 n = dir / std::sqrt(len2);
  auto off_line = [&](double t) {
    Vec3 w = c.point(t) - p;
    return (w - n * w.dot(n)).length_squared();
  };
  auto [t0, t1] = c.domain();
  double delta = t1 - t0;
  double best_t = t0, best = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= 64; ++k) {
    double t = t0 + k * delta * (1.0 / 64.0);
    double err = off_line(t);
    if (err < best) {
      best = err;
      best_t = t;
    }
  }
  double reach = std::fabs(delta) / 64;
  double a = std::fmax(best_t - reach, t0), b = std::fmin(best_t + reach, t1);
  for (int i = 0; i < 64; ++i) {
    double third = (b - a) / 3;
    double m1 = a + third, m2 = b - third;
    if (off_line(m2) < off_line(m1)) {
      a = m1;
    } else {
      b = m2;
    }
  }
  double u = (a + b) / 2;
  if (hint) {
    Vec3 start = c.point(t0);
    double eps = 1e-6 * std::fmax((start - c.point((t0 + t1) / 2)).length(), 1e-12);
    double shift = 0.001 * std::fabs(delta);
    bool periodic = (start - c.point(t1)).length() <= eps &&
                    (c.point(t0 - shift) - c.point(t1 - shift)).length() <= eps;
    if (periodic) u = branch_by(std::fabs(delta), u, hint->x);
  }
  double v = (p - c.point(u)).dot(dir) / len2;
  return {u, v};
}

// The state of one general search: the domain, steps and sample counts, and the closedness
// flags, computed at most once and only when a parameter first leaves the domain.
class Search {
 public:
  Search(const Surface& surface, const Vec3& p) : s_(surface), p_(p) {
    auto [ur, vr] = surface.domain();
    set_direction(ur, lo_u_, hi_u_);
    set_direction(vr, lo_v_, hi_v_);
    span_u_ = hi_u_ - lo_u_;
    span_v_ = hi_v_ - lo_v_;
    hu_ = span_u_ * 1e-5 + 1e-9;
    hv_ = span_v_ * 1e-5 + 1e-9;
    if (const auto* n = std::get_if<NurbsSurface>(&surface)) {
      auto [ku, kv] = n->interior_knots();
      n_u_ = std::min<std::size_t>(std::max<std::size_t>(ku.size(), 15), 1023) + 1;
      n_v_ = std::min<std::size_t>(std::max<std::size_t>(kv.size(), 15), 1023) + 1;
    }
  }

  Vec2 run(const std::optional<Vec2>& hint) {
    Vec2 start = hint ? Vec2{into_u(hint->x), into_v(hint->y)} : grid_start();
    auto [best, best_d2] = newton(start);
    double tol = 1e-6 * (1 + std::fmin(p_.length(), (p_ - s_.point(lo_u_, lo_v_)).length()));
    if (std::sqrt(best_d2) <= tol) return best;

    // Without a hint the first run already started from the grid.
    if (hint) {
      auto [second, second_d2] = newton(grid_start());
      if (second_d2 < best_d2) {
        best = second;
        best_d2 = second_d2;
      }
      if (std::sqrt(best_d2) <= tol) return best;
    }

    std::vector<Vec2> candidates = pole_candidates(best, tol);
    if (candidates.empty()) return best;
    Vec2 nearest = candidates.front();
    double nearest_d2 = std::numeric_limits<double>::infinity();
    for (const auto& c : candidates) {
      double d2 = (s_.point(c.x, c.y) - p_).length_squared();
      if (d2 < nearest_d2) {
        nearest_d2 = d2;
        nearest = c;
      }
    }
    auto [refined, refined_d2] = newton(nearest);
    return refined_d2 < best_d2 ? refined : best;
  }

 private:
  static void set_direction(Range r, double& lo, double& hi) {
    if (std::isnan(r.first)) r.first = r.second;
    if (std::isnan(r.second)) r.second = r.first;
    lo = std::min(r.first, r.second);
    hi = std::max(r.first, r.second);
  }

  const Closedness& flags() {
    if (!closed_) closed_ = s_.closed();
    return *closed_;
  }

  // A parameter outside [lo, hi] is wrapped by whole spans in a closed direction and clamped
  // otherwise. An infinite value cannot be wrapped and is clamped as well.
  double into(double value, double lo, double hi, double span, bool closed_direction) {
    if (closed_direction && span > 0 && std::isfinite(value)) {
      double r = std::fmod(value - lo, span);
      if (r < 0) r += span;
      return lo + r;
    }
    return std::fmin(std::fmax(value, lo), hi);
  }
  double into_u(double u) {
    if (!(u < lo_u_ || u > hi_u_)) return u;
    return into(u, lo_u_, hi_u_, span_u_, flags().first);
  }
  double into_v(double v) {
    if (!(v < lo_v_ || v > hi_v_)) return v;
    return into(v, lo_v_, hi_v_, span_v_, flags().second);
  }

  double distance2(double u, double v) const { return (s_.point(u, v) - p_).length_squared(); }

  Vec2 grid_start() const {
    Vec2 best{lo_u_, lo_v_};
    double best_d2 = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= n_u_; ++i) {
      double u = lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(n_u_);
      for (std::size_t j = 0; j <= n_v_; ++j) {
        double v = lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(n_v_);
        double d2 = distance2(u, v);
        if (d2 < best_d2) {
          best_d2 = d2;
          best = {u, v};
        }
      }
    }
    return best;
  }

  // Damped Gauss-Newton on the squared distance with central-difference derivatives, at most 24
  // steps. Returns the parameters and their squared distance.
  std::pair<Vec2, double> newton(Vec2 at) {
    double u = at.x, v = at.y;
    for (int step = 0; step < 24; ++step) {
      Vec3 r = s_.point(u, v) - p_;
      double r2 = r.length_squared();
      if (r2 < 1e-18) return {{u, v}, r2};
      Vec3 su = (s_.point(std::fmin(u + hu_, hi_u_), v) - s_.point(std::fmax(u - hu_, lo_u_), v)) / (2 * hu_);
      Vec3 sv = (s_.point(u, std::fmin(v + hv_, hi_v_)) - s_.point(u, std::fmax(v - hv_, lo_v_))) / (2 * hv_);
      double a = su.dot(su), b = su.dot(sv), c = sv.dot(sv);
      double lambda = 1e-6 * std::fmax(a + c, 1e-12);
      double det = (a + lambda) * (c + lambda) - b * b;
      if (std::fabs(det) < 1e-20) break;
      double gu = su.dot(r), gv = sv.dot(r);
      double du = ((c + lambda) * gu - b * gv) / det;
      double dv = ((a + lambda) * gv - b * gu) / det;
      u = into_u(u - du);
      v = into_v(v - dv);
    }
    return {{u, v}, distance2(u, v)};
  }

  // Parameters beside a collapsed parameter line through the best answer: on a pole the Newton
  // iteration cannot tell which way to go, so the neighbouring lines are tried.
  std::vector<Vec2> pole_candidates(Vec2 best, double tol) const {
    std::vector<Vec2> out;
    std::size_t m_u = std::min<std::size_t>(n_u_, 64), m_v = std::min<std::size_t>(n_v_, 64);
    double du = span_u_ / static_cast<double>(n_u_), dv = span_v_ / static_cast<double>(n_v_);

    Vec3 base_u = s_.point(best.x, lo_v_);
    bool collapsed_u = true;
    for (std::size_t k = 1; k <= m_v && collapsed_u; ++k)
      collapsed_u = (s_.point(best.x, lo_v_ + static_cast<double>(k) * span_v_ / static_cast<double>(m_v)) - base_u)
                        .length() <= tol;
    if (collapsed_u)
      for (double u : {best.x - du, best.x + du})
        if (lo_u_ <= u && u <= hi_u_)
          for (std::size_t k = 0; k <= m_v; ++k)
            out.push_back({u, lo_v_ + static_cast<double>(k) * (hi_v_ - lo_v_) / static_cast<double>(m_v)});

    Vec3 base_v = s_.point(lo_u_, best.y);
    bool collapsed_v = true;
    for (std::size_t k = 1; k <= m_u && collapsed_v; ++k)
      collapsed_v = (s_.point(lo_u_ + static_cast<double>(k) * span_u_ / static_cast<double>(m_u), best.y) - base_v)
                        .length() <= tol;
    if (collapsed_v)
      for (double v : {best.y - dv, best.y + dv})
        if (lo_v_ <= v && v <= hi_v_)
          for (std::size_t k = 0; k <= m_u; ++k)
            out.push_back({lo_u_ + static_cast<double>(k) * (hi_u_ - lo_u_) / static_cast<double>(m_u), v});
    return out;
  }

  const Surface& s_;
  Vec3 p_;
  double lo_u_ = 0, hi_u_ = 0, lo_v_ = 0, hi_v_ = 0, span_u_ = 0, span_v_ = 0, hu_ = 0, hv_ = 0;
  std::size_t n_u_ = 16, n_v_ = 16;
  std::optional<Closedness> closed_;
};

}  // namespace

Vec2 Surface::invert_search(const Vec3& p, std::optional<Vec2> hint) const {
  Search search(*this, p);
  return search.run(hint);
}

std::optional<Vec2> Surface::project_hint(const Vec3& p, std::optional<Vec2> hint) const {
  return std::visit(overloaded{
                        [&](const Plane& s) {
                          auto [dx, dy, dz] = local(s.frame, p);
                          (void)dz;
                          return Vec2{dx, dy};
                        },
                        [&](const Cylinder& s) {
                          auto [dx, dy, dz] = local(s.frame, p);
                          return Vec2{to_branch(std::atan2(dy, dx), hint_u(hint)), dz};
                        },
                        [&](const Cone& s) {
                          auto [dx, dy, dz] = local(s.frame, p);
                          return Vec2{to_branch(std::atan2(dy, dx), hint_u(hint)), dz};
                        },
                        [&](const Sphere& s) {
                          Vec3 d = p - s.frame.origin;
                          double dx = d.dot(s.frame.x), dy = d.dot(s.frame.y), dz = d.dot(s.frame.z);
                          double c = std::clamp(dz / std::fmax(d.length(), 1e-12), -1.0, 1.0);
                          return Vec2{to_branch(std::atan2(dy, dx), hint_u(hint)), std::asin(c)};
                        },
                        [&](const Torus& s) { return project_torus(*this, s, p, hint); },
                        [&](const NurbsSurface&) { return invert_search(p, hint); },
                        [&](const Revolution&) { return invert_search(p, hint); },
                        [&](const Extrusion& s) {
                          if (s.direction.length_squared() <= 1e-30) return invert_search(p, hint);
                          return project_extrusion(s, p, hint);
                        },
                        [&](const Sum&) { return invert_search(p, hint); },
                    },
                    static_cast<const SurfaceKind&>(*this));
}

std::optional<Vec2> Surface::project(const Vec3& p) const { return project_hint(p, std::nullopt); }

}  // namespace orvalinth::nurbs::geometry
