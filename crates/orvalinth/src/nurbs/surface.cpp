#include "orvalinth/nurbs/surface.hpp"

#include <algorithm>
#include <cmath>

#include "nurbs/scratch.hpp"

namespace orvalinth::nurbs::surface {

using math::Vec3;

namespace {

curve::ParamRange domain_of(const std::vector<double>& knots, std::size_t degree, std::size_t count) noexcept {
  if (knots.size() <= std::max(degree, count)) return {0.0, 0.0};
  return {knots[degree], knots[count]};
}

std::vector<double> interior_of(const std::vector<double>& knots, curve::ParamRange domain) {
  std::vector<double> out;
  const auto [lo, hi] = domain;
  const double tol = std::fabs(hi - lo) * 1e-9;
  for (double f : knots)
    if (lo + tol < f && f < hi - tol && (out.empty() || std::fabs(f - out.back()) > tol)) out.push_back(f);
  return out;
}

// The derivative of the weighted curve through local points r[0 .. p] of span `span` at t:
// the degree p - 1 curve through p (r[i] - r[i - 1]) / (knots[span + i] - knots[span + i - p]).
Homogeneous derivative(std::span<const Homogeneous> r, std::size_t p, std::size_t span,
                       std::span<const double> knots, double t) {
  detail::Scratch d(p);
  for (std::size_t i = 1; i <= p; ++i) {
    double den = knots[span + i] - knots[span + i - p];
    d[i - 1] = std::fabs(den) > epsilon ? (r[i] - r[i - 1]) * (static_cast<double>(p) / den) : Homogeneous{};
  }
  de_boor(d.span(), p - 1, span - 1, knots.subspan(1), t);
  return d[p - 1];
}

}  // namespace

NurbsSurface NurbsSurface::make(std::size_t degree_u, std::size_t degree_v, std::size_t count_u, std::size_t count_v,
                                std::vector<Vec3> points, std::optional<std::vector<double>> weights,
                                std::vector<double> knots_u, std::vector<double> knots_v) {
  std::vector<double> w = weights ? std::move(*weights) : std::vector<double>(points.size(), 1.0);
  return NurbsSurface{degree_u,          degree_v,          count_u, count_v, std::move(points), std::move(w),
                      std::move(knots_u), std::move(knots_v)};
}

bool NurbsSurface::is_valid() const noexcept {
  // Counts are compared without multiplying first, so huge counts cannot wrap around.
  const std::size_t nu = count_u, nv = count_v, pu = degree_u, pv = degree_v;
  if (nv <= pv || nu <= pu || pv == 0 || pu == 0) return false;
  if (points.size() / nv != nu || points.size() % nv != 0) return false;
  return weights.size() == points.size() && knots_u.size() > nu && knots_u.size() - nu - 1 == pu &&
         knots_v.size() > nv && knots_v.size() - nv - 1 == pv;
}

curve::ParamRange NurbsSurface::domain_u() const noexcept { return domain_of(knots_u, degree_u, count_u); }
curve::ParamRange NurbsSurface::domain_v() const noexcept { return domain_of(knots_v, degree_v, count_v); }

namespace {

// Everything the evaluators share: the clamped parameters, the spans and the row values (each row
// of the local net run through de Boor in v).
struct Local {
  double u, v;
  std::size_t su, sv;
};

std::optional<Local> locate(const NurbsSurface& s, double u, double v) {
  if (!s.is_valid()) return std::nullopt;
  const auto [ulo, uhi] = s.domain_u();
  const auto [vlo, vhi] = s.domain_v();
  if (!detail::ordered(ulo, uhi) || !detail::ordered(vlo, vhi)) return std::nullopt;
  u = detail::clamp_into(u, ulo, uhi);
  v = detail::clamp_into(v, vlo, vhi);
  return Local{u, v, find_span(s.count_u - 1, s.degree_u, s.knots_u, u),
               find_span(s.count_v - 1, s.degree_v, s.knots_v, v)};
}

Homogeneous weighted_at(const NurbsSurface& s, std::size_t i, std::size_t j) {
  const std::size_t c = i * s.count_v + j;
  return Homogeneous::weighted(s.points[c], s.weights[c]);
}

// R[i] for i = 0 .. pu: row su - pu + i evaluated in v.
void rows(const NurbsSurface& s, const Local& at, detail::Scratch& r) {
  const std::size_t pu = s.degree_u, pv = s.degree_v;
  detail::Scratch d(pv + 1);
  for (std::size_t i = 0; i <= pu; ++i) {
    for (std::size_t j = 0; j <= pv; ++j) d[j] = weighted_at(s, at.su - pu + i, at.sv - pv + j);
    de_boor(d.span(), pv, at.sv, s.knots_v, at.v);
    r[i] = d[pv];
  }
}

}  // namespace

Vec3 NurbsSurface::point(double u, double v) const {
  std::optional<Local> at = locate(*this, u, v);
  if (!at) return points.empty() ? Vec3{0, 0, 0} : points[0];
  detail::Scratch r(degree_u + 1);
  rows(*this, *at, r);
  de_boor(r.span(), degree_u, at->su, knots_u, at->u);
  return r[degree_u].project();
}

namespace {

// The blend factors de_boor uses at t, in the order it uses them, so that one parameter's
// factors serve several nets with exactly de_boor's arithmetic.
void blend_factors(std::size_t p, std::size_t k, std::span<const double> knots, double t, double* alpha) {
  for (std::size_t r = 1; r <= p; ++r) {
    for (std::size_t j = p; j >= r; --j) {
      const double left = knots[j + k - p];
      const double denominator = knots[j + 1 + k - r] - left;
      *alpha++ = std::fabs(denominator) > epsilon ? (t - left) / denominator : 0.0;
    }
  }
}

// de_boor with the factors given.
void blend(std::span<Homogeneous> d, std::size_t p, const double* alpha) {
  for (std::size_t r = 1; r <= p; ++r) {
    for (std::size_t j = p; j >= r; --j) {
      const double a = *alpha++;
      d[j] = d[j - 1] * (1.0 - a) + d[j] * a;
    }
  }
}

}  // namespace

void NurbsSurface::grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const {
  const std::size_t nu = us.size(), nv = vs.size();
  if (nu == 0 || nv == 0) return;
  if (!locate(*this, us[0], vs[0])) {
    // locate fails for every parameter alike: the surface is invalid or a domain is unordered.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(nu * nv),
              points.empty() ? Vec3{0, 0, 0} : points[0]);
    return;
  }
  const std::size_t pu = degree_u, pv = degree_v;
  const std::size_t fu = pu * (pu + 1) / 2, fv = pv * (pv + 1) / 2;
  // Each u's clamped value, span and factors (locate treats the two directions apart).
  std::vector<std::size_t> su(nu);
  std::vector<double> factors_u(nu * fu), factors_v(fv);
  for (std::size_t i = 0; i < nu; ++i) {
    const Local at = *locate(*this, us[i], vs[0]);
    su[i] = at.su;
    blend_factors(pu, at.su, knots_u, at.u, factors_u.data() + i * fu);
  }
  detail::Scratch r(pu + 1), a(pu + 1), d(pv + 1);
  for (std::size_t j = 0; j < nv; ++j) {
    const Local at_v = *locate(*this, us[0], vs[j]);
    blend_factors(pv, at_v.sv, knots_v, at_v.v, factors_v.data());
    for (std::size_t i = 0; i < nu; ++i) {
      // The rows of the local net evaluated in v: the same for every u of one span.
      if (i == 0 || su[i] != su[i - 1]) {
        for (std::size_t k = 0; k <= pu; ++k) {
          for (std::size_t l = 0; l <= pv; ++l) d[l] = weighted_at(*this, su[i] - pu + k, at_v.sv - pv + l);
          blend(d.span(), pv, factors_v.data());
          r[k] = d[pv];
        }
      }
      for (std::size_t k = 0; k <= pu; ++k) a[k] = r[k];
      blend(a.span(), pu, factors_u.data() + i * fu);
      out[i * nv + j] = a[pu].project();
    }
  }
}

std::optional<std::pair<Vec3, Vec3>> NurbsSurface::derivatives(double u, double v) const {
  std::optional<Local> at = locate(*this, u, v);
  if (!at) return std::nullopt;
  const std::size_t pu = degree_u, pv = degree_v;
  detail::Scratch r(pu + 1), a(pu + 1);
  rows(*this, *at, r);
  for (std::size_t i = 0; i <= pu; ++i) a[i] = r[i];
  de_boor(a.span(), pu, at->su, knots_u, at->u);
  const Homogeneous whole = a[pu];
  const double w = whole.w;
  if (std::fabs(w) <= epsilon) return std::nullopt;
  const Vec3 s = whole.xyz() / w;

  const Homogeneous du = derivative(r.span(), pu, at->su, knots_u, at->u);

  detail::Scratch c(pv + 1), d(pu + 1);
  for (std::size_t j = 0; j <= pv; ++j) {
    for (std::size_t i = 0; i <= pu; ++i) d[i] = weighted_at(*this, at->su - pu + i, at->sv - pv + j);
    de_boor(d.span(), pu, at->su, knots_u, at->u);
    c[j] = d[pu];
  }
  const Homogeneous dv = derivative(c.span(), pv, at->sv, knots_v, at->v);

  return std::pair{(du.xyz() - s * du.w) / w, (dv.xyz() - s * dv.w) / w};
}

std::optional<Vec3> NurbsSurface::exact_normal(double u, double v) const {
  auto d = derivatives(u, v);
  if (!d) return std::nullopt;
  const double a = d->first.length(), b = d->second.length();
  if (!(std::fmin(a, b) > 1e-9 * std::fmax(a, b))) return std::nullopt;
  const Vec3 n = d->first.cross(d->second);
  const double r = n.length();
  if (!(r > 1e-9 * a * b) || !(r > 1e-30)) return std::nullopt;
  return n / r;
}

Vec3 NurbsSurface::normal(double u, double v) const {
  if (auto n = exact_normal(u, v)) return *n;
  const auto du_range = domain_u(), dv_range = domain_v();
  const double umin = du_range.first, umax = du_range.second, vmin = dv_range.first, vmax = dv_range.second;
  const double du = (umax - umin) * 1e-5 + 1e-9, dv = (vmax - vmin) * 1e-5 + 1e-9;
  auto cu = [&](double x) { return detail::clamp_into(x, umin, umax); };
  auto cv = [&](double x) { return detail::clamp_into(x, vmin, vmax); };
  const double U = cu(u), V = cv(v), Up = cu(u + du), Um = cu(u - du), Vp = cv(v + dv), Vm = cv(v - dv);
  const std::pair<double, double> candidates[] = {{U, Vp},  {U, Vm},  {Up, V},  {Um, V},
                                                  {Up, Vp}, {Um, Vm}, {Up, Vm}, {Um, Vp}};
  for (const auto& [cu_, cv_] : candidates) {
    if (cu_ == u && cv_ == v) continue;
    if (auto n = exact_normal(cu_, cv_)) return *n;
  }
  const Vec3 a = point(std::fmin(u + du, umax), v) - point(std::fmax(u - du, umin), v);
  const Vec3 b = point(u, std::fmin(v + dv, vmax)) - point(u, std::fmax(v - dv, vmin));
  return a.cross(b).normalized_or({0, 0, 1});
}

std::optional<curve::NurbsCurve> NurbsSurface::isocurve(std::optional<double> u, std::optional<double> v) const {
  if (!is_valid() || u.has_value() == v.has_value()) return std::nullopt;
  const bool fixed_u = u.has_value();
  const std::size_t p = fixed_u ? degree_u : degree_v;
  const std::size_t count = fixed_u ? count_u : count_v;
  const std::size_t other = fixed_u ? count_v : count_u;
  const std::vector<double>& knots = fixed_u ? knots_u : knots_v;
  const auto [lo, hi] = fixed_u ? domain_u() : domain_v();
  if (!detail::ordered(lo, hi)) return std::nullopt;
  const double t = detail::clamp_into(fixed_u ? *u : *v, lo, hi);
  const std::size_t span = find_span(count - 1, p, knots, t);

  curve::NurbsCurve out;
  out.degree = fixed_u ? degree_v : degree_u;
  out.points.reserve(other);
  out.weights.reserve(other);
  detail::Scratch d(p + 1);
  for (std::size_t line = 0; line < other; ++line) {
    for (std::size_t i = 0; i <= p; ++i) {
      const std::size_t along = span - p + i;
      d[i] = fixed_u ? weighted_at(*this, along, line) : weighted_at(*this, line, along);
    }
    de_boor(d.span(), p, span, knots, t);
    out.points.push_back(d[p].project());
    out.weights.push_back(d[p].w);
  }
  out.knots = fixed_u ? knots_v : knots_u;
  if (!out.is_valid()) return std::nullopt;
  return out;
}

std::pair<std::vector<double>, std::vector<double>> NurbsSurface::interior_knots() const {
  return {interior_of(knots_u, domain_u()), interior_of(knots_v, domain_v())};
}

std::vector<float> NurbsSurface::gpu_pack_about(const Vec3& about) const {
  const std::size_t packed = std::min(weights.size(), points.size());
  std::vector<float> out;
  out.reserve(4 + knots_u.size() + knots_v.size() + 4 * packed);
  for (std::size_t h : {degree_u, degree_v, count_u, count_v}) out.push_back(static_cast<float>(h));
  for (double k : knots_u) out.push_back(static_cast<float>(k));
  for (double k : knots_v) out.push_back(static_cast<float>(k));
  for (std::size_t c = 0; c < packed; ++c) {
    const Vec3 p = points[c];
    const double w = weights[c];
    out.push_back(static_cast<float>((p.x - about.x) * w));
    out.push_back(static_cast<float>((p.y - about.y) * w));
    out.push_back(static_cast<float>((p.z - about.z) * w));
    out.push_back(static_cast<float>(w));
  }
  return out;
}

}  // namespace orvalinth::nurbs::surface

namespace orvalinth::nurbs::curve {

namespace {
bool non_rational(const NurbsCurve& c) {
  if (c.weights.empty()) return true;
  const double w0 = c.weights[0];
  const double tol = std::fmax(std::fabs(w0), 1.0) * 1e-12;
  for (double w : c.weights)
    if (!(std::fabs(w - w0) <= tol)) return false;
  return true;
}
}  // namespace

std::optional<surface::NurbsSurface> NurbsCurve::sum_surface(const NurbsCurve& b, const math::Vec3& offset) const {
  if (!non_rational(*this) || !non_rational(b)) return std::nullopt;
  const std::size_t na = points.size(), nb = b.points.size();
  std::vector<math::Vec3> net;
  net.reserve(na * nb);
  for (std::size_t i = 0; i < na; ++i)
    for (std::size_t j = 0; j < nb; ++j) net.push_back((points[i] + offset) + b.points[j]);
  surface::NurbsSurface out =
      surface::NurbsSurface::make(degree, b.degree, na, nb, std::move(net), std::nullopt, knots, b.knots);
  if (!out.is_valid()) return std::nullopt;
  return out;
}

}  // namespace orvalinth::nurbs::curve
