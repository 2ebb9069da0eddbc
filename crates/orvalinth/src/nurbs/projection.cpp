// Projection of points onto exact surfaces: closed forms for the quadrics, a profile search for
// extrusions and a sampled start with a damped Newton iteration for everything else.
#include "orvalinth/nurbs/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "orvalinth/nurbs/curve.hpp"

#include "nurbs/geometry_detail.hpp"
#include "nurbs/scratch.hpp"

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
  // Plain names rather than structured bindings, which the search below captures (clang 14 does
  // not allow capturing bindings).
  const auto domain = c.domain();
  const double t0 = domain.first, t1 = domain.second;
  double delta = t1 - t0;
  std::array<double, 65> sampled;
  double best_t = t0, best = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= 64; ++k) {
    double t = t0 + k * delta * (1.0 / 64.0);
    double err = off_line(t);
    sampled[k] = std::isnan(err) ? std::numeric_limits<double>::infinity() : err;  // sortable
    if (err < best) {
      best = err;
      best_t = t;
    }
  }
  double reach = std::fabs(delta) / 64;
  auto refined = [&](double around, double within) {
    double a = std::fmax(around - within, t0), b = std::fmin(around + within, t1);
    for (int i = 0; i < 64; ++i) {
      double third = (b - a) / 3;
      double m1 = a + third, m2 = b - third;
      if (off_line(m2) < off_line(m1)) {
        a = m1;
      } else {
        b = m2;
      }
    }
    return (a + b) / 2;
  };
  double u = refined(best_t, reach);
  // Where the profile turns back within a sample step (a hairpin), the sample nearest p may lie
  // on the other branch of the turn, and the search about it finds that branch's foot; a step
  // holding both branches has two feet, which the search cannot tell apart. So a foot farther
  // than a billionth of the scale is looked for again: the steps about the few nearest samples
  // are sampled 32 times finer, the search runs about the nearest of those samples, and a foot
  // found so wins when it is less than half as far (a point off the surface, whose feet differ
  // by a hair, keeps the first).
  const double scale = 1e-9 * std::fmax(1.0, (p - c.point(t0)).length());
  if (double nearest = off_line(u); nearest > scale * scale) {
    std::array<std::pair<double, int>, 65> order;
    for (int k = 0; k <= 64; ++k) order[k] = {sampled[k], k};
    std::partial_sort(order.begin(), order.begin() + 6, order.end());
    std::array<std::pair<double, double>, 6 * 64> fine;
    std::size_t count = 0;
    for (int i = 0; i < 6; ++i)
      for (int j = -32; j < 32; ++j) {
        const double t = t0 + (order[i].second + j / 32.0) * delta * (1.0 / 64.0);
        if (!(t >= std::fmin(t0, t1) && t <= std::fmax(t0, t1))) continue;
        const double e = off_line(t);
        fine[count++] = {std::isnan(e) ? std::numeric_limits<double>::infinity() : e, t};
      }
    std::partial_sort(fine.begin(), fine.begin() + std::min<std::size_t>(count, 4), fine.begin() + count);
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 4); ++i) {
      const double w = refined(fine[i].second, reach / 32);
      if (const double e = off_line(w); e < 0.25 * nearest) {
        nearest = e;
        u = w;
      }
    }
  }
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
  Search(const Surface& surface, const Vec3& p, bool local = false) : s_(surface), p_(p), local_(local) {
    auto [ur, vr] = surface.domain();
    set_direction(ur, lo_u_, hi_u_);
    set_direction(vr, lo_v_, hi_v_);
    span_u_ = hi_u_ - lo_u_;
    span_v_ = hi_v_ - lo_v_;
    hu_ = span_u_ * 1e-5 + 1e-9;
    hv_ = span_v_ * 1e-5 + 1e-9;
    if (const auto* n = std::get_if<NurbsSurface>(&surface)) {
      nurbs_ = n;
      // The interior knot counts, without building the lists.
      const auto [du, dv] = std::pair{n->domain_u(), n->domain_v()};
      const std::size_t ku = nurbs::detail::interior_knot_count(n->knots_u, du.first, du.second);
      const std::size_t kv = nurbs::detail::interior_knot_count(n->knots_v, dv.first, dv.second);
      n_u_ = std::min<std::size_t>(std::max<std::size_t>(ku, 15), 1023) + 1;
      n_v_ = std::min<std::size_t>(std::max<std::size_t>(kv, 15), 1023) + 1;
    }
  }

  Vec2 run(const std::optional<Vec2>& hint) {
    auto [best, best_d2, tol] = first_answer(hint);
    if (hint || !nurbs_ || !(std::sqrt(best_d2) > tol) || !std::isfinite(best_d2)) return best;
    // Without a hint the answer must be the nearest point. The start grid takes about one sample
    // per knot span, too few for spans of high degree that wind: a thread's helix may turn a
    // whole round in one span, and the iteration then settles on a neighbouring turn or on the
    // domain's side. A grid with a sample per leg of the control polygon looks for a sample
    // nearer than the answer, passing over spans whose control box lies farther, so a right
    // answer costs little.
    const std::size_t fine_u = fine_count(n_u_, nurbs_->count_u), fine_v = fine_count(n_v_, nurbs_->count_v);
    if (fine_u < 2 * n_u_ && fine_v < 2 * n_v_) return best;  // hardly finer than the start grid
    if (const auto closer = nurbs_grid_start(*nurbs_, fine_u, fine_v, best_d2 * (1 - 1e-6))) {
      auto [refined, refined_d2] = newton(*closer);
      if (refined_d2 < best_d2) return refined;
    }
    return best;
  }

 private:
  struct Answer {
    Vec2 at;
    double d2;
    double reached;  // the distance within which p counts as on the surface
  };

  // The sample intervals per direction of the checking grid: one per leg of the control polygon,
  // never fewer than the start grid's, and at most 256 (a far point, whose bound passes over no
  // span, samples the whole grid).
  static std::size_t fine_count(std::size_t start_intervals, std::size_t control_points) {
    return std::max(start_intervals, std::min<std::size_t>(std::max<std::size_t>(control_points, 1), 257) - 1);
  }

  // The search from the hint (or the start grid), a second start from the grid, and the poles.
  Answer first_answer(const std::optional<Vec2>& hint) {
    Vec2 start = hint ? Vec2{into_u(hint->x), into_v(hint->y)} : grid_start();
    auto [best, best_d2] = newton(start);
    // The reach is at least 1e-6: a run that came nearer needs no surface point to weigh it.
    constexpr double least_reach = 1e-6;
    if (std::sqrt(best_d2) <= least_reach) return {best, best_d2, least_reach};
    double tol = least_reach * (1 + std::fmin(p_.length(), (p_ - s_.point(lo_u_, lo_v_)).length()));
    if (std::sqrt(best_d2) <= tol) return {best, best_d2, tol};

    // The local projection: a run from the hint that settled on a regular foot point near the
    // surface is the answer, the hint naming the neighbourhood (a sheet of the same surface
    // nearer still would have to fold back within a thousandth of its size). The global search
    // stays for runs that did not settle (a pole, a fold, the iteration's 24 steps spent) and for
    // feet farther off, where a hint on the wrong side may have led to a far sheet.
    if (local_ && hint && settled_within_ > 0 && std::sqrt(best_d2) <= 1e-3 * settled_within_)
      return {best, best_d2, tol};

    // Without a hint the first run already started from the grid.
    if (hint) {
      auto [second, second_d2] = newton(grid_start());
      if (second_d2 < best_d2) {
        best = second;
        best_d2 = second_d2;
      }
      if (std::sqrt(best_d2) <= tol) return {best, best_d2, tol};
    }

    std::vector<Vec2> candidates = pole_candidates(best, tol);
    if (candidates.empty()) return {best, best_d2, tol};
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
    if (refined_d2 < best_d2) return {refined, refined_d2, tol};
    return {best, best_d2, tol};
  }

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
    if (const auto* n = std::get_if<NurbsSurface>(&s_)) {
      if (auto pruned = nurbs_grid_start(*n, n_u_, n_v_, std::numeric_limits<double>::infinity()))
        return *pruned;
    }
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

  // The grid search over a NURBS surface, visiting only knot spans that can hold a sample closer
  // than the best so far: a span's surface lies in the box of its control points (positive
  // weights), so a span whose box is farther than the best sample is passed over. Spans are
  // visited in blocks, nearest box first. The answer is the grid search's own: the first sample
  // (i outer, j inner) with the smallest squared distance. None when the surface does not allow
  // the bound (a weight not positive, a point not finite) or its sample count is small. The grid
  // has n_u x n_v intervals; with a finite `bound` only a sample nearer than its root counts, and
  // none is found when no sample is.
  std::optional<Vec2> nurbs_grid_start(const NurbsSurface& n, std::size_t n_u, std::size_t n_v, double bound) const {
    if (!n.is_valid() || (n_u + 1) * (n_v + 1) <= 64) return std::nullopt;
    for (double w : n.weights)
      if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
    for (const Vec3& q : n.points)
      if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;
    // Samples grouped by the knot span they fall in, per direction.
    struct Run {
      std::size_t span, first, last;  // samples first..last (inclusive) lie in `span`
    };
    const auto runs_of = [](std::size_t count, std::size_t degree, const std::vector<double>& knots, double lo,
                            double span, std::size_t samples) {
      std::vector<Run> runs;
      for (std::size_t i = 0; i <= samples; ++i) {
        const double t = lo + static_cast<double>(i) * span / static_cast<double>(samples);
        const std::size_t s = nurbs::find_span(count - 1, degree, knots, t);
        if (runs.empty() || runs.back().span != s) {
          runs.push_back({s, i, i});
        } else {
          runs.back().last = i;
        }
      }
      return runs;
    };
    const std::vector<Run> ru = runs_of(n.count_u, n.degree_u, n.knots_u, lo_u_, span_u_, n_u);
    const std::vector<Run> rv = runs_of(n.count_v, n.degree_v, n.knots_v, lo_v_, span_v_, n_v);
    // The box of control points i0..i1 x j0..j1 and its squared distance from p. The points are
    // finite (checked above), so plain comparisons give the box that fmin and fmax would.
    const auto box_d2 = [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
      math::Aabb box = math::Aabb::of_point(n.points[i0 * n.count_v + j0]);
      for (std::size_t i = i0; i <= i1; ++i)
        for (std::size_t j = j0; j <= j1; ++j) {
          const Vec3& q = n.points[i * n.count_v + j];
          box.min = {q.x < box.min.x ? q.x : box.min.x, q.y < box.min.y ? q.y : box.min.y,
                     q.z < box.min.z ? q.z : box.min.z};
          box.max = {q.x > box.max.x ? q.x : box.max.x, q.y > box.max.y ? q.y : box.max.y,
                     q.z > box.max.z ? q.z : box.max.z};
        }
      const double dx = std::fmax(std::fmax(box.min.x - p_.x, p_.x - box.max.x), 0.0);
      const double dy = std::fmax(std::fmax(box.min.y - p_.y, p_.y - box.max.y), 0.0);
      const double dz = std::fmax(std::fmax(box.min.z - p_.z, p_.z - box.max.z), 0.0);
      return dx * dx + dy * dy + dz * dz;
    };
    const auto lo_index = [](std::size_t span, std::size_t degree) { return span - std::min(span, degree); };
    constexpr std::size_t block = 8;  // runs per block side
    struct Item {
      double d2;
      std::size_t a, b;  // run (or block) indices
    };
    std::vector<Item> blocks;
    for (std::size_t a = 0; a < ru.size(); a += block)
      for (std::size_t b = 0; b < rv.size(); b += block) {
        const std::size_t a1 = std::min(a + block, ru.size()) - 1, b1 = std::min(b + block, rv.size()) - 1;
        blocks.push_back({box_d2(lo_index(ru[a].span, n.degree_u), ru[a1].span, lo_index(rv[b].span, n.degree_v),
                                 rv[b1].span),
                          a, b});
      }
    const auto nearer = [](const Item& x, const Item& y) {
      return x.d2 < y.d2 || (x.d2 == y.d2 && (x.a < y.a || (x.a == y.a && x.b < y.b)));
    };
    std::sort(blocks.begin(), blocks.end(), nearer);
    double best_d2 = bound;
    const bool bounded = std::isfinite(bound);
    std::size_t best_i = 0, best_j = 0;
    bool found = false;
    std::vector<Item> spans;
    std::vector<double> us, vs;
    std::vector<Vec3> samples;
    for (const Item& blk : blocks) {
      if ((found || bounded) && blk.d2 > best_d2) break;  // this block and every later one are farther
      spans.clear();
      for (std::size_t a = blk.a; a < std::min(blk.a + block, ru.size()); ++a)
        for (std::size_t b = blk.b; b < std::min(blk.b + block, rv.size()); ++b)
          spans.push_back({box_d2(lo_index(ru[a].span, n.degree_u), ru[a].span, lo_index(rv[b].span, n.degree_v),
                                  rv[b].span),
                           a, b});
      std::sort(spans.begin(), spans.end(), nearer);
      for (const Item& sp : spans) {
        if ((found || bounded) && sp.d2 > best_d2) break;
        // The span's samples in one go (the same points as one by one, with the rows shared).
        us.clear();
        vs.clear();
        for (std::size_t i = ru[sp.a].first; i <= ru[sp.a].last; ++i)
          us.push_back(lo_u_ + static_cast<double>(i) * span_u_ / static_cast<double>(n_u));
        for (std::size_t j = rv[sp.b].first; j <= rv[sp.b].last; ++j)
          vs.push_back(lo_v_ + static_cast<double>(j) * span_v_ / static_cast<double>(n_v));
        samples.resize(us.size() * vs.size());
        n.grid(us, vs, samples);
        for (std::size_t i = ru[sp.a].first; i <= ru[sp.a].last; ++i) {
          for (std::size_t j = rv[sp.b].first; j <= rv[sp.b].last; ++j) {
            const double d2 =
                (samples[(i - ru[sp.a].first) * vs.size() + (j - rv[sp.b].first)] - p_).length_squared();
            if (d2 < best_d2 || (found && d2 == best_d2 && (i < best_i || (i == best_i && j < best_j)))) {
              best_d2 = d2;
              best_i = i;
              best_j = j;
              found = true;
            }
          }
        }
      }
    }
    if (!found) return bounded ? std::nullopt : std::optional<Vec2>(Vec2{lo_u_, lo_v_});
    return Vec2{lo_u_ + static_cast<double>(best_i) * span_u_ / static_cast<double>(n_u),
                lo_v_ + static_cast<double>(best_j) * span_v_ / static_cast<double>(n_v)};
  }

  // Damped Gauss-Newton on the squared distance, at most 24 steps, with the exact tangents of a
  // NURBS surface and central-difference ones for the other kinds. Returns the parameters and
  // their squared distance.
  //
  // Besides reaching the point itself (|r|^2 < 1e-18), the iteration also stops at a converged
  // foot point off the surface: at a regular point (tangents neither vanishing nor parallel) where
  // the step and the part of r along the tangent plane are both below 1e-10 of the surface's local
  // size (|Su| span_u + |Sv| span_v). Points off the surface would otherwise take all 24 steps.
  std::pair<Vec2, double> newton(Vec2 at) {
    settled_within_ = 0;
    double u = at.x, v = at.y;
    for (int step = 0; step < 24; ++step) {
      Vec3 r, su, sv;
      if (!exact_derivatives(u, v, r, su, sv)) {
        r = s_.point(u, v) - p_;
        if (r.length_squared() >= 1e-18) {
          su = (s_.point(std::fmin(u + hu_, hi_u_), v) - s_.point(std::fmax(u - hu_, lo_u_), v)) / (2 * hu_);
          sv = (s_.point(u, std::fmin(v + hv_, hi_v_)) - s_.point(u, std::fmax(v - hv_, lo_v_))) / (2 * hv_);
        }
      }
      double r2 = r.length_squared();
      if (r2 < 1e-18) return {{u, v}, r2};
      double a = su.dot(su), b = su.dot(sv), c = sv.dot(sv);
      double lambda = 1e-6 * std::fmax(a + c, 1e-12);
      double det = (a + lambda) * (c + lambda) - b * b;
      if (std::fabs(det) < 1e-20) break;
      double gu = su.dot(r), gv = sv.dot(r);
      double du = ((c + lambda) * gu - b * gv) / det;
      double dv = ((a + lambda) * gv - b * gu) / det;
      if (const double size = converged_foot(r, su, sv, du, dv); size > 0) {
        settled_within_ = size;
        return {{u, v}, r2};
      }
      u = into_u(u - du);
      v = into_v(v - dv);
    }
    return {{u, v}, distance2(u, v)};
  }

  // r = S - p and the exact tangents at (u, v), for a NURBS surface whose weights allow them; false
  // otherwise (the caller then takes central differences of points).
  bool exact_derivatives(double u, double v, Vec3& r, Vec3& su, Vec3& sv) const {
    if (!nurbs_) return false;
    const std::optional<std::array<Vec3, 3>> d = nurbs_->point_derivatives(u, v);
    if (!d) return false;
    r = (*d)[0] - p_;
    su = (*d)[1];
    sv = (*d)[2];
    return true;
  }

  // The surface's local size when the run has converged to a foot point, 0 when it has not.
  double converged_foot(const Vec3& r, const Vec3& su, const Vec3& sv, double du, double dv) const {
    const double lu = su.length(), lv = sv.length();
    const Vec3 n = su.cross(sv);
    const double ln = n.length();
    if (!(lu > 0) || !(lv > 0) || !(ln > 1e-6 * lu * lv)) return 0;  // a pole or a fold
    const double size = lu * span_u_ + lv * span_v_;
    if (!(size > 0) || !std::isfinite(size)) return 0;
    const Vec3 tangential = r - n * (r.dot(n) / (ln * ln));
    const double step = (su * du + sv * dv).length();
    return tangential.length() <= 1e-10 * size && step <= 1e-10 * size ? size : 0;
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
  bool local_ = false;  // a settled run from the hint needs no global check
  double lo_u_ = 0, hi_u_ = 0, lo_v_ = 0, hi_v_ = 0, span_u_ = 0, span_v_ = 0, hu_ = 0, hv_ = 0;
  std::size_t n_u_ = 16, n_v_ = 16;
  std::optional<Closedness> closed_;
  const NurbsSurface* nurbs_ = nullptr;
  // The surface's local size where the last Newton run settled on a foot point off the surface;
  // 0 when it did not.
  double settled_within_ = 0;
};

}  // namespace

Vec2 Surface::invert_search(const Vec3& p, std::optional<Vec2> hint) const {
  Search search(*this, p);
  return search.run(hint);
}

std::optional<Vec2> Surface::project_near(const Vec3& p, Vec2 hint) const {
  const auto searched = [&] { return Search(*this, p, true).run(hint); };
  return std::visit(overloaded{
                        [&](const NurbsSurface&) -> std::optional<Vec2> { return searched(); },
                        [&](const Revolution&) -> std::optional<Vec2> { return searched(); },
                        [&](const Extrusion& s) -> std::optional<Vec2> {
                          if (s.direction.length_squared() <= 1e-30) return searched();
                          return project_hint(p, hint);
                        },
                        [&](const Sum&) -> std::optional<Vec2> { return searched(); },
                        [&](const auto&) { return project_hint(p, hint); },
                    },
                    static_cast<const SurfaceKind&>(*this));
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
                          // Past the apex the radius is negative and e(u) points away from p.
                          const bool past_apex = s.radius + dz * std::tan(s.half_angle) < 0;
                          const double u = past_apex ? std::atan2(-dy, -dx) : std::atan2(dy, dx);
                          return Vec2{to_branch(u, hint_u(hint)), dz};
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
