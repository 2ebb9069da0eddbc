// The offset of a free-form (NURBS) wall: a bicubic surface fitted through a grid of exactly
// moved points, refined until it matches the true offset within a quarter of the tolerance, and
// run on by 2% of the parameter range beyond every free edge, so that the inner edges meeting
// such a wall are found on it rather than just off its border.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/shell_fit.hpp"

namespace orvalinth_dravelmont::shell {

namespace {

using orvalinth::unexpected;
using orvalinth::nurbs::surface::NurbsSurface;

BuildError freeform_refusal(StaticText text) { return BuildError::fixed(BuildError::Kind::shell, text); }

constexpr StaticText kNoArea = "a free-form wall has no area to offset";
constexpr StaticText kNotMatched = "a free-form wall's offset cannot be matched within the tolerance";
constexpr StaticText kNotFitted = "a free-form wall's offset cannot be fitted";
constexpr StaticText kFolds = "too thick: a free-form wall's offset folds over";

// The most samples a direction may take before the offset is refused.
constexpr std::size_t kSampleLimit = 400;

// Domain edges in this order: u = ua, u = ub, v = va, v = vb.
enum Edge : std::size_t { u_start = 0, u_end = 1, v_start = 2, v_end = 3 };
using EdgeFlags = std::array<bool, 4>;

// The domain's ends and the distinct interior knots that stand apart from them and from each other.
std::vector<double> breakpoints(double start, double end, const std::vector<double>& interior) {
  const double e = (end - start) * 1e-9;
  std::vector<double> out{start};
  for (double k : interior)
    if (k < end - e && k > out.back() + e) out.push_back(k);
  out.push_back(end);
  return out;
}

// The first breakpoint, then m equal steps through each breakpoint interval.
std::vector<double> samples_of(const std::vector<double>& breaks, std::size_t m) {
  std::vector<double> out{breaks.front()};
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    const double a = breaks[i], b = breaks[i + 1];
    for (std::size_t g = 1; g <= m; ++g) out.push_back(g == m ? b : a + double(g) * (b - a) / double(m));
  }
  return out;
}

// De Boor's algorithm on span `s` of a degree-p spline, without clamping x into the domain, so that
// outside it the first or last span's polynomial runs on.
Vec3 de_boor(std::span<const double> knots, std::span<const Vec3> points, std::size_t p, std::size_t s, double x) {
  std::array<Vec3, 4> d{};  // the fits are cubic
  for (std::size_t j = 0; j <= p; ++j) d[j] = points[s - p + j];
  for (std::size_t r = 1; r <= p; ++r)
    for (std::size_t j = p; j >= r; --j) {
      const double left = knots[s - p + j], right = knots[s + 1 + j - r];
      const double alpha = right - left > 0 ? (x - left) / (right - left) : 0.0;
      d[j] = d[j - 1] * (1 - alpha) + d[j] * alpha;
    }
  return d[p];
}

// The span of x: the largest index in p ... count - 1 whose knot does not exceed x.
std::size_t run_on_span(std::span<const double> knots, std::size_t p, std::size_t count, double x) {
  std::size_t s = p;
  for (std::size_t i = p; i < count; ++i)
    if (knots[i] <= x) s = i;
  return s;
}

// A fitted (cubic, unweighted) surface at (x, y), run on past its domain.
Vec3 run_on(const NurbsSurface& f, double x, double y) {
  const std::size_t su = run_on_span(f.knots_u, f.degree_u, f.count_u, x);
  const std::size_t sv = run_on_span(f.knots_v, f.degree_v, f.count_v, y);
  std::array<Vec3, 4> rows{};
  for (std::size_t k = 0; k <= f.degree_u; ++k) {
    const std::size_t i = su - f.degree_u + k;
    rows[k] = de_boor(f.knots_v, std::span<const Vec3>(f.points).subspan(i * f.count_v, f.count_v), f.degree_v, sv, y);
  }
  // The rows stand for the u span's control points, indices su - p ... su.
  std::vector<Vec3> column(f.count_u);
  for (std::size_t k = 0; k <= f.degree_u; ++k) column[su - f.degree_u + k] = rows[k];
  return de_boor(f.knots_u, column, f.degree_u, su, x);
}

// The bicubic surface through the grid (rows along u, columns along v) at the sample lists; the
// rows or columns on a pole are first replaced by their mean.
std::optional<NurbsSurface> fit_grid(const std::vector<double>& us, const std::vector<double>& vs,
                                     std::vector<std::vector<Vec3>> grid, const EdgeFlags& poles) {
  const auto normalised = [](const std::vector<double>& xs) {
    std::vector<double> out(xs.size());
    const double a = xs.front(), span = xs.back() - xs.front();
    for (std::size_t i = 0; i < xs.size(); ++i) out[i] = (xs[i] - a) / span;
    out.back() = 1.0;
    return out;
  };
  const std::vector<double> nu = normalised(us), nv = normalised(vs);
  const std::size_t rows = us.size(), cols = vs.size();
  const auto average = [](auto get, auto set, std::size_t n) {
    Vec3 sum{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) sum = sum + get(i);
    const Vec3 mean = sum / double(n);
    for (std::size_t i = 0; i < n; ++i) set(i, mean);
  };
  // A closed direction's seam rows are fitted as they stand: only poles are averaged.
  if (poles[u_start]) average([&](std::size_t j) { return grid[0][j]; }, [&](std::size_t j, Vec3 p) { grid[0][j] = p; }, cols);
  if (poles[u_end])
    average([&](std::size_t j) { return grid[rows - 1][j]; }, [&](std::size_t j, Vec3 p) { grid[rows - 1][j] = p; }, cols);
  if (poles[v_start]) average([&](std::size_t i) { return grid[i][0]; }, [&](std::size_t i, Vec3 p) { grid[i][0] = p; }, rows);
  if (poles[v_end])
    average([&](std::size_t i) { return grid[i][cols - 1]; }, [&](std::size_t i, Vec3 p) { grid[i][cols - 1] = p; }, rows);

  auto along_v = fit_many(grid, nv, 3);
  if (!along_v) return std::nullopt;
  const std::size_t count_v = along_v->second.size() - 4;
  std::vector<std::vector<Vec3>> columns(count_v, std::vector<Vec3>(rows));
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < count_v; ++j) columns[j][i] = along_v->first[i][j];
  auto along_u = fit_many(columns, nu, 3);
  if (!along_u) return std::nullopt;
  const std::size_t count_u = along_u->second.size() - 4;
  std::vector<Vec3> net(count_u * count_v);
  for (std::size_t i = 0; i < count_u; ++i)
    for (std::size_t j = 0; j < count_v; ++j) net[i * count_v + j] = along_u->first[j][i];
  const auto mapped = [](std::vector<double> knots, const std::vector<double>& xs) {
    for (double& k : knots) k = k * (xs.back() - xs.front()) + xs.front();
    return knots;
  };
  return NurbsSurface::make(3, 3, count_u, count_v, std::move(net), std::nullopt, mapped(std::move(along_u->second), us),
                            mapped(std::move(along_v->second), vs));
}

struct Check {
  bool folded = false;
  double deviation = 0;
};

}  // namespace

orvalinth::Result<NurbsSurface, BuildError> offset_nurbs(const NurbsSurface& surface, double d, double tolerance) {
  // Plain names, not structured bindings: the lambdas below capture them.
  const auto domain_u = surface.domain_u(), domain_v = surface.domain_v();
  const double ua = domain_u.first, ub = domain_u.second, va = domain_v.first, vb = domain_v.second;
  if (!(ub > ua) || !(vb > va) || !std::isfinite(ub - ua) || !std::isfinite(vb - va))
    return unexpected(freeform_refusal(kNoArea));
  // Evaluation below trusts the net and knot counts; a surface without them has nothing to fit.
  if (!surface.is_valid()) return unexpected(freeform_refusal(kNotFitted));

  const auto interior = surface.interior_knots();
  const std::vector<double> breaks_u = breakpoints(ua, ub, interior.first);
  const std::vector<double> breaks_v = breakpoints(va, vb, interior.second);

  double s = 1;
  for (const Vec3& p : surface.points) s = std::max(s, p.length());
  if (!std::isfinite(s)) return unexpected(freeform_refusal(kNotFitted));

  // Closed directions: the opposite edges meet at nine points.
  const auto closed_along = [&](bool in_u) {
    for (int i = 0; i <= 8; ++i) {
      const double c = in_u ? va + double(i) * (vb - va) / 8 : ua + double(i) * (ub - ua) / 8;
      const Vec3 a = in_u ? surface.point(ua, c) : surface.point(c, va);
      const Vec3 b = in_u ? surface.point(ub, c) : surface.point(c, vb);
      if (!(a.distance(b) <= s * 1e-9)) return false;
    }
    return true;
  };
  const bool closed_u = closed_along(true), closed_v = closed_along(false);
  // A pole: the edge collapses to one point.
  const auto pole = [&](Edge e) {
    const bool u_fixed = e == u_start || e == u_end;
    const double fixed = e == u_start ? ua : e == u_end ? ub : e == v_start ? va : vb;
    const double lo = u_fixed ? va : ua, hi = u_fixed ? vb : ub;
    const auto at = [&](double t) { return u_fixed ? surface.point(fixed, t) : surface.point(t, fixed); };
    const Vec3 first = at(lo);
    for (int i = 1; i <= 8; ++i) {
      const double t = i == 8 ? hi : lo + double(i) * (hi - lo) / 8;
      if (!(at(t).distance(first) <= s * 1e-12)) return false;
    }
    return true;
  };
  EdgeFlags poles{false, false, false, false}, free{false, false, false, false};
  for (Edge e : {u_start, u_end, v_start, v_end}) {
    const bool closed = e == u_start || e == u_end ? closed_u : closed_v;
    if (closed) continue;
    poles[e] = pole(e);
    free[e] = !poles[e];
  }
  const bool any_free = free[0] || free[1] || free[2] || free[3];

  const double fit_tolerance = tolerance * 0.25;
  const std::size_t b = std::min(breaks_u.size(), breaks_v.size());
  const std::size_t q = 4 / std::max<std::size_t>(b - 1, 1);
  std::size_t m = q >= 3 ? q : 2;

  const auto in_domain = [&](double u, double v) { return u >= ua && u <= ub && v >= va && v <= vb; };
  const auto exact = [&](double u, double v) { return surface.point(u, v) + surface.normal(u, v) * d; };
  // The fit against the exact offset at the midpoints between the samples.
  const auto check = [&](const NurbsSurface& fit, const std::vector<double>& us, const std::vector<double>& vs) {
    Check out;
    for (std::size_t i = 0; i < us.size(); ++i)
      for (std::size_t j = 0; j < vs.size(); ++j) {
        const bool next_u = i + 1 < us.size(), next_v = j + 1 < vs.size();
        const double mu = next_u ? (us[i] + us[i + 1]) / 2 : 0, mv = next_v ? (vs[j] + vs[j + 1]) / 2 : 0;
        const auto test = [&](double u, double v, bool normals) {
          if (!in_domain(u, v)) return;
          const Vec3 n = surface.normal(u, v);
          const double dev = fit.point(u, v).distance(surface.point(u, v) + n * d);
          // NaN counts as a miss, never as a match.
          out.deviation = std::isnan(dev) ? std::numeric_limits<double>::infinity() : std::max(out.deviation, dev);
          if (normals && fit.normal(u, v).dot(n) < 0) out.folded = true;
        };
        if (next_u && next_v) test(mu, mv, true);
        if (next_u) test(mu, vs[j], false);
        if (next_v) test(us[i], mv, false);
      }
    return out;
  };

  for (;; m *= 2) {
    const std::vector<double> us = samples_of(breaks_u, m), vs = samples_of(breaks_v, m);
    if (us.size() > kSampleLimit || vs.size() > kSampleLimit) return unexpected(freeform_refusal(kNotMatched));
    const std::size_t nu = us.size(), nv = vs.size();
    std::vector<Vec3> flat(nu * nv);
    surface.grid(us, vs, flat);
    std::vector<std::vector<Vec3>> moved(nu, std::vector<Vec3>(nv));
    for (std::size_t i = 0; i < nu; ++i)
      for (std::size_t j = 0; j < nv; ++j) moved[i][j] = flat[i * nv + j] + surface.normal(us[i], vs[j]) * d;

    // A cell whose offset turns against the surface's own cell: the wall is thicker than it bends.
    for (std::size_t i = 0; i + 1 < nu; ++i)
      for (std::size_t j = 0; j + 1 < nv; ++j) {
        const Vec3 p = flat[i * nv + j];
        const Vec3 c = (flat[(i + 1) * nv + j] - p).cross(flat[i * nv + j + 1] - p);
        const double len2 = c.dot(c);
        if (!(c.length() > s * s * 1e-12)) continue;
        const Vec3 o = moved[i][j];
        const Vec3 c2 = (moved[i + 1][j] - o).cross(moved[i][j + 1] - o);
        if (!(c.dot(c2) > 1e-6 * len2)) return unexpected(freeform_refusal(kFolds));
      }

    auto first = fit_grid(us, vs, moved, poles);
    if (!first) return unexpected(freeform_refusal(kNotFitted));
    const Check c1 = check(*first, us, vs);
    if (c1.folded) return unexpected(freeform_refusal(kFolds));
    if (!(c1.deviation <= fit_tolerance)) continue;
    if (!any_free) return std::move(*first);

    // Run on by 2% of the range beyond each free edge, sampled as finely as the edge's first step.
    const auto extended = [](std::vector<double> xs, double start, double end, bool before, bool after) {
      const double t = 0.02 * (end - start);
      const auto steps = [&](double w) {
        return std::size_t(std::clamp(std::ceil(t / w), 1.0, 16.0));
      };
      std::vector<double> out;
      if (before) {
        const std::size_t k = steps(xs[1] - xs[0]);
        for (std::size_t n = k; n >= 1; --n) out.push_back(start - t * double(n) / double(k));
      }
      out.insert(out.end(), xs.begin(), xs.end());
      if (after) {
        const std::size_t k = steps(xs[xs.size() - 1] - xs[xs.size() - 2]);
        for (std::size_t n = 1; n <= k; ++n) out.push_back(end + t * double(n) / double(k));
      }
      return out;
    };
    const std::vector<double> eu = extended(us, ua, ub, free[u_start], free[u_end]);
    const std::vector<double> ev = extended(vs, va, vb, free[v_start], free[v_end]);
    std::vector<std::vector<Vec3>> grid(eu.size(), std::vector<Vec3>(ev.size()));
    for (std::size_t i = 0; i < eu.size(); ++i)
      for (std::size_t j = 0; j < ev.size(); ++j)
        grid[i][j] = in_domain(eu[i], ev[j]) ? exact(eu[i], ev[j]) : run_on(*first, eu[i], ev[j]);
    auto second = fit_grid(eu, ev, std::move(grid), poles);
    if (!second) return unexpected(freeform_refusal(kNotFitted));
    const Check c2 = check(*second, us, vs);
    if (c2.folded) return unexpected(freeform_refusal(kFolds));
    if (c2.deviation <= fit_tolerance) return std::move(*second);
  }
}

}  // namespace orvalinth_dravelmont::shell
