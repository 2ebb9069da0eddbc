#include "orvalinth/nurbs/surface.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "nurbs/basis_functions.hpp"
#include "nurbs/scratch.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth::nurbs::surface {

using math::Vec3;

namespace {

curve::ParamRange domain_of(const std::vector<double>& knots, std::size_t degree, std::size_t count) noexcept {
  if (knots.size() <= std::max(degree, count)) return {0.0, 0.0};
  return {knots[degree], knots[count]};
}

std::vector<double> interior_of(const std::vector<double>& knots, curve::ParamRange domain) {
  std::vector<double> out;
  detail::for_each_interior_knot(knots, domain.first, domain.second, [&](double k) { out.push_back(k); });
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
  const std::size_t nu = count_u, nv = count_v, pu = degree_u, pv = degree_v;
  if (nv <= pv || nu <= pu || pv == 0 || pu == 0) return false;
  // Saturated, a product of huge counts matches no vector's size (every evaluation asks this, so
  // it takes no division).
  if (points.size() != orvalinth::sat_mul(nu, nv)) return false;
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

// Inlined at each caller: a call costs about what the clamps and the span searches do.
[[gnu::always_inline]] inline std::optional<Local> locate(const NurbsSurface& s, double u, double v) {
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

namespace {

// A weighted point being summed: plain storage, so that arrays of it cost no clearing.
struct Sum4 {
  double x, y, z, w;
};

// True when the rows of the local net are summed side by side: pu known at compile time under a
// long row (pv known only at run time), so that the rows' chains of additions overlap.
template <class DegreeU, class DegreeV>
inline constexpr bool side_by_side = !std::is_same_v<DegreeU, std::size_t> && std::is_same_v<DegreeV, std::size_t>;

// A point's x and y are loaded together into one Lanes.
using detail::Lanes;

inline Lanes xy_of(const Vec3& q) noexcept {
  Lanes out;
  std::memcpy(&out, &q.x, sizeof out);
  return out;
}

// The rows summed side by side, each in its own order: row i of the local net summed with the
// factors f[l] into (x, y, z, h)[l][i], for i = 0 .. pu and each list l, in one pass over the net.
template <class DegreeU, std::size_t lists>
[[gnu::always_inline]] inline void rows_side_by_side(const NurbsSurface& s, DegreeU pu, std::size_t pv,
                                                     std::size_t su, std::size_t sv,
                                                     const std::array<const double*, lists>& f,
                                                     double (*x)[DegreeU::value + 1], double (*y)[DegreeU::value + 1],
                                                     double (*z)[DegreeU::value + 1], double (*h)[DegreeU::value + 1]) {
  constexpr std::size_t rows = DegreeU::value + 1;
  const Vec3* q[rows];
  const double* w[rows];
  if constexpr (lists == 2) {
    // Two lists go side by side in the lanes: lane l holds list l's sum of each kind, and each
    // lane takes the products and additions the loop below gives it, in the same order.
    Lanes lx[rows], ly[rows], lz[rows], lh[rows];
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t first = (su - pu + i) * s.count_v + (sv - pv);
      q[i] = s.points.data() + first;
      w[i] = s.weights.data() + first;
      lx[i] = ly[i] = lz[i] = lh[i] = Lanes{0, 0};
    }
    for (std::size_t j = 0; j <= pv; ++j) {
      const Lanes fj{f[0][j], f[1][j]};
      for (std::size_t i = 0; i < rows; ++i) {
        const Vec3& at = q[i][j];
        const Lanes c = fj * w[i][j];
        lx[i] += Lanes{at.x, at.x} * c;
        ly[i] += Lanes{at.y, at.y} * c;
        lz[i] += Lanes{at.z, at.z} * c;
        lh[i] += c;
      }
    }
    for (std::size_t l = 0; l < lists; ++l)
      for (std::size_t i = 0; i < rows; ++i) {
        x[l][i] = lx[i][l];
        y[l][i] = ly[i][l];
        z[l][i] = lz[i][l];
        h[l][i] = lh[i][l];
      }
    return;
  } else if constexpr (lists == 1) {
    // One list: rows 2k and 2k + 1 go side by side in the lanes, and a last odd row keeps its x
    // and y in the lanes; each sum takes the products and additions the loop below gives it,
    // in the same order.
    constexpr std::size_t pairs = rows / 2;
    Lanes px[pairs + 1], py[pairs + 1], pz[pairs + 1], ph[pairs + 1];
    Lanes last_xy{0, 0};
    double last_z = 0, last_h = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t first = (su - pu + i) * s.count_v + (sv - pv);
      q[i] = s.points.data() + first;
      w[i] = s.weights.data() + first;
    }
    for (std::size_t k = 0; k < pairs; ++k) px[k] = py[k] = pz[k] = ph[k] = Lanes{0, 0};
    for (std::size_t j = 0; j <= pv; ++j) {
      const double fj = f[0][j];
      for (std::size_t k = 0; k < pairs; ++k) {
        const Vec3& a = q[2 * k][j];
        const Vec3& b = q[2 * k + 1][j];
        const Lanes c = Lanes{fj, fj} * Lanes{w[2 * k][j], w[2 * k + 1][j]};
        px[k] += Lanes{a.x, b.x} * c;
        py[k] += Lanes{a.y, b.y} * c;
        pz[k] += Lanes{a.z, b.z} * c;
        ph[k] += c;
      }
      if constexpr (rows % 2 == 1) {
        const Vec3& a = q[rows - 1][j];
        const double c = fj * w[rows - 1][j];
        last_xy += xy_of(a) * c;
        last_z += a.z * c;
        last_h += c;
      }
    }
    for (std::size_t k = 0; k < pairs; ++k)
      for (std::size_t lane = 0; lane < 2; ++lane) {
        x[0][2 * k + lane] = px[k][lane];
        y[0][2 * k + lane] = py[k][lane];
        z[0][2 * k + lane] = pz[k][lane];
        h[0][2 * k + lane] = ph[k][lane];
      }
    if constexpr (rows % 2 == 1) {
      x[0][rows - 1] = last_xy[0];
      y[0][rows - 1] = last_xy[1];
      z[0][rows - 1] = last_z;
      h[0][rows - 1] = last_h;
    }
    return;
  }
  Lanes xy[lists][rows];
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t first = (su - pu + i) * s.count_v + (sv - pv);
    q[i] = s.points.data() + first;
    w[i] = s.weights.data() + first;
    for (std::size_t l = 0; l < lists; ++l) {
      xy[l][i] = Lanes{0, 0};
      z[l][i] = h[l][i] = 0;
    }
  }
  for (std::size_t j = 0; j <= pv; ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      const Lanes at = xy_of(q[i][j]);
      for (std::size_t l = 0; l < lists; ++l) {
        const double c = f[l][j] * w[i][j];
        xy[l][i] += at * c;
        z[l][i] += q[i][j].z * c;
        h[l][i] += c;
      }
    }
  }
  for (std::size_t l = 0; l < lists; ++l)
    for (std::size_t i = 0; i < rows; ++i) {
      x[l][i] = xy[l][i][0];
      y[l][i] = xy[l][i][1];
    }
}

// One row's weighted sum: f[j] times the weighted control points first + j, for j = 0 .. pv.
struct RowSum {
  Lanes xy;
  double z, h;
};
template <class DegreeV>
[[gnu::always_inline]] inline RowSum row_sum(const NurbsSurface& s, std::size_t first, DegreeV pv, const double* f) {
  const Vec3* q = s.points.data() + first;
  const double* w = s.weights.data() + first;
  Lanes xy{0, 0};
  double z = 0, h = 0;
  for (std::size_t j = 0; j <= pv; ++j) {
    const double c = f[j] * w[j];
    xy += xy_of(q[j]) * c;
    z += q[j].z * c;
    h += c;
  }
  return {xy, z, h};
}

// r[i] = sum over j of f[j] (weighted point su - pu + i, sv - pv + j), for i = 0 .. pu.
template <class DegreeU, class DegreeV>
void row_sums(const NurbsSurface& s, DegreeU pu, DegreeV pv, std::size_t su, std::size_t sv, const double* f,
              Sum4* r) {
  if constexpr (side_by_side<DegreeU, DegreeV>) {
    constexpr std::size_t rows = DegreeU::value + 1;
    double x[1][rows], y[1][rows], z[1][rows], h[1][rows];
    rows_side_by_side(s, pu, pv, su, sv, std::array<const double*, 1>{f}, x, y, z, h);
    for (std::size_t i = 0; i < rows; ++i) r[i] = {x[0][i], y[0][i], z[0][i], h[0][i]};
  } else {
    for (std::size_t i = 0; i <= pu; ++i) {
      const RowSum row = row_sum(s, (su - pu + i) * s.count_v + (sv - pv), pv, f);
      r[i] = {row.xy[0], row.xy[1], row.z, row.h};
    }
  }
}

// The sum over i of f[i] r[i], for i = 0 .. p.
template <class Degree>
Homogeneous combine(const double* f, const Sum4* r, Degree p) {
  Lanes xy{0, 0}, zh{0, 0};
  for (std::size_t i = 0; i <= p; ++i) {
    xy += Lanes{r[i].x, r[i].y} * f[i];
    zh += Lanes{r[i].z, r[i].w} * f[i];
  }
  return {xy[0], xy[1], zh[0], zh[1]};
}

// {combine(nu, r, pu), combine(dnu, r, pu), combine(nu, rv, pu)} with r and rv the rows row_sums
// gives for nv and dnv, in one pass over the local net: nv and dnv go side by side in the lanes
// (lane 0 the row for nv, lane 1 that for dnv), and each row pair is taken into the sums as soon as
// it is summed. The sums for nu over r and over rv share their factors and keep the row pair's
// lanes; every sum takes the products and additions of row_sums and combine, in their order.
template <class DegreeU, class DegreeV>
std::array<Homogeneous, 3> rows_combined_pair(const NurbsSurface& s, DegreeU pu, DegreeV pv, std::size_t su,
                                              std::size_t sv, const double* nu, const double* dnu,
                                              const double* nv, const double* dnv) {
  Lanes fg[detail::basis_degree_limit + 1];
  for (std::size_t j = 0; j <= pv; ++j) fg[j] = Lanes{nv[j], dnv[j]};
  Lanes px{0, 0}, py{0, 0}, pz{0, 0}, ph{0, 0}, du_xy{0, 0}, du_zh{0, 0};
  for (std::size_t i = 0; i <= pu; ++i) {
    const std::size_t first = (su - pu + i) * s.count_v + (sv - pv);
    const Vec3* q = s.points.data() + first;
    const double* w = s.weights.data() + first;
    Lanes x{0, 0}, y{0, 0}, z{0, 0}, h{0, 0};
    for (std::size_t j = 0; j <= pv; ++j) {
      const Lanes c = fg[j] * w[j];
      x += Lanes{q[j].x, q[j].x} * c;
      y += Lanes{q[j].y, q[j].y} * c;
      z += Lanes{q[j].z, q[j].z} * c;
      h += c;
    }
    px += x * nu[i];
    py += y * nu[i];
    pz += z * nu[i];
    ph += h * nu[i];
    du_xy += Lanes{x[0], y[0]} * dnu[i];
    du_zh += Lanes{z[0], h[0]} * dnu[i];
  }
  return {Homogeneous{px[0], py[0], pz[0], ph[0]}, Homogeneous{du_xy[0], du_xy[1], du_zh[0], du_zh[1]},
          Homogeneous{px[1], py[1], pz[1], ph[1]}};
}

// combine(fu[c], r, pu) for each list fu[c], with r the rows row_sums gives for fv[from[c]], the
// rows summed side by side: they stay in registers on their way into the sums.
template <class DegreeU, std::size_t lists, std::size_t count>
[[gnu::always_inline]] inline std::array<Homogeneous, count> side_by_side_sums(const NurbsSurface& s, DegreeU pu, std::size_t pv, std::size_t su,
                                                 std::size_t sv, const std::array<const double*, lists>& fv,
                                                 const std::array<const double*, count>& fu,
                                                 const std::array<std::size_t, count>& from) {
  constexpr std::size_t rows = DegreeU::value + 1;
  double x[lists][rows], y[lists][rows], z[lists][rows], h[lists][rows];
  rows_side_by_side(s, pu, pv, su, sv, fv, x, y, z, h);
  std::array<Homogeneous, count> out;
  if constexpr (lists == 2 && count == 3) {
    // The first and the last sum take the same factors, from the rows of the two lists: side by
    // side in the lanes, each lane with the products and additions of the loop below.
    if (from[0] == 0 && from[1] == 0 && from[2] == 1 && fu[0] == fu[2]) {
      Lanes px{0, 0}, py{0, 0}, pz{0, 0}, ph{0, 0};
      double cx = 0, cy = 0, cz = 0, ch = 0;
      for (std::size_t i = 0; i < rows; ++i) {
        const double a = fu[0][i], b = fu[1][i];
        px += Lanes{x[0][i], x[1][i]} * a;
        py += Lanes{y[0][i], y[1][i]} * a;
        pz += Lanes{z[0][i], z[1][i]} * a;
        ph += Lanes{h[0][i], h[1][i]} * a;
        cx += x[0][i] * b;
        cy += y[0][i] * b;
        cz += z[0][i] * b;
        ch += h[0][i] * b;
      }
      out[0] = {px[0], py[0], pz[0], ph[0]};
      out[1] = {cx, cy, cz, ch};
      out[2] = {px[1], py[1], pz[1], ph[1]};
      return out;
    }
  }
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t l = from[c];
    double cx = 0, cy = 0, cz = 0, ch = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      cx += x[l][i] * fu[c][i];
      cy += y[l][i] * fu[c][i];
      cz += z[l][i] * fu[c][i];
      ch += h[l][i] * fu[c][i];
    }
    out[c] = {cx, cy, cz, ch};
  }
  return out;
}

// combine(fu, r, pu) with r the rows row_sums gives for fv.
template <class DegreeU, class DegreeV>
Homogeneous combined_rows(const NurbsSurface& s, DegreeU pu, DegreeV pv, std::size_t su, std::size_t sv,
                          const double* fv, const double* fu) {
  if constexpr (side_by_side<DegreeU, DegreeV>) {
    return side_by_side_sums(s, pu, pv, su, sv, std::array<const double*, 1>{fv}, std::array<const double*, 1>{fu},
                             std::array<std::size_t, 1>{0})[0];
  } else {
    // row_sums' rows, each taken into combine's sums as soon as it is summed (the same products
    // and additions in the same order, without the rows' round trip through memory).
    Lanes xy_total{0, 0}, zh_total{0, 0};
    for (std::size_t i = 0; i <= pu; ++i) {
      const RowSum row = row_sum(s, (su - pu + i) * s.count_v + (sv - pv), pv, fv);
      xy_total += row.xy * fu[i];
      zh_total += Lanes{row.z, row.h} * fu[i];
    }
    return {xy_total[0], xy_total[1], zh_total[0], zh_total[1]};
  }
}

// This thread's basis functions of recent parameters at degrees above 3, set up with the thread's
// storage (constinit): a use reaches it without asking first whether it is made yet.
constinit thread_local detail::RememberedBasis remembered_basis;

// basis_functions, through remembered_basis at a degree known only at run time.
template <class Degree>
bool basis_of(Degree p, std::size_t k, const double* knots, double t, double* n) {
  if constexpr (std::is_same_v<Degree, std::size_t>) {
    return remembered_basis.functions(p, k, knots, t, n);
  } else {
    return detail::basis_functions(p, k, knots, t, n);
  }
}

// basis_with_derivatives, with a degree known only at run time made a compile-time one where it
// is a common one.
template <class Degree>
bool derivatives_basis_of(Degree p, std::size_t k, const double* knots, double t, double* n, double* dn) {
  if constexpr (std::is_same_v<Degree, std::size_t>) {
    return detail::with_cad_degree(
        p, [&](auto degree) { return detail::basis_with_derivatives(degree, k, knots, t, n, dn); });
  } else {
    return detail::basis_with_derivatives(p, k, knots, t, n, dn);
  }
}

// The point at a located parameter pair by de Boor's road: each row of the local net in v, then
// the row values in u.
Vec3 de_boor_point(const NurbsSurface& s, const Local& at) {
  detail::Scratch r(s.degree_u + 1);
  rows(s, at, r);
  de_boor(r.span(), s.degree_u, at.su, s.knots_u, at.u);
  return r[s.degree_u].project();
}

}  // namespace

namespace {

// f(pv), with pv made a compile-time constant where it is a common degree when neither degree is
// known at compile time (the sums along a row then unroll); f(pv) as given otherwise (degrees 1
// to 3 of one direction already multiply out with every degree of the other).
template <class DegreeU, class DegreeV, class F>
decltype(auto) with_row_degree(DegreeU, DegreeV pv, F&& f) {
  if constexpr (std::is_same_v<DegreeU, std::size_t> && std::is_same_v<DegreeV, std::size_t>) {
    return detail::with_cad_degree(pv, std::forward<F>(f));
  } else {
    return f(pv);
  }
}

}  // namespace

Vec3 NurbsSurface::point(double u, double v) const {
  std::optional<Local> at = locate(*this, u, v);
  if (!at) return points.empty() ? Vec3{0, 0, 0} : points[0];
  if (degree_u > detail::basis_degree_limit || degree_v > detail::basis_degree_limit) return de_boor_point(*this, *at);
  return detail::with_degree(degree_u, [&](auto pu) {
    return detail::with_degree(degree_v, [&](auto pv) {
      double nu[detail::basis_degree_limit + 1], nv[detail::basis_degree_limit + 1];
      if (!basis_of(pu, at->su, knots_u.data(), at->u, nu) || !basis_of(pv, at->sv, knots_v.data(), at->v, nv))
        return de_boor_point(*this, *at);
      return with_row_degree(
          pu, pv, [&](auto row) { return combined_rows(*this, pu, row, at->su, at->sv, nv, nu).project(); });
    });
  });
}

void NurbsSurface::grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const {
  const std::size_t nu = us.size(), nv = vs.size();
  if (nu == 0 || nv == 0) return;
  if (!locate(*this, us[0], vs[0])) {
    // locate fails for every parameter alike: the surface is invalid or a domain is unordered.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(nu * nv),
              points.empty() ? Vec3{0, 0, 0} : points[0]);
    return;
  }
  // One u shares nothing along u (the rows are summed for each v anyway): point by point.
  if (nu == 1) {
    for (std::size_t j = 0; j < nv; ++j) out[j] = point(us[0], vs[j]);
    return;
  }
  constexpr std::size_t size = detail::basis_degree_limit + 1;
  const bool fast = degree_u <= detail::basis_degree_limit && degree_v <= detail::basis_degree_limit;
  // Each u's span and basis functions (locate treats the two directions apart); a parameter whose
  // basis takes de Boor's road is evaluated point by point, as point() does.
  std::vector<std::size_t> su(nu);
  std::vector<char> fast_u(nu);
  const std::size_t stride = degree_u + 1;  // basis functions per u
  std::vector<double> basis_u(fast ? nu * stride : 0);
  for (std::size_t i = 0; i < nu; ++i) {
    const Local at = *locate(*this, us[i], vs[0]);
    su[i] = at.su;
    fast_u[i] = fast && detail::with_cad_degree(degree_u, [&](auto p) {
                  return detail::basis_functions(p, at.su, knots_u.data(), at.u, basis_u.data() + i * stride);
                });
  }
  detail::with_degree(fast ? degree_u : 0, [&](auto pu) {
    detail::with_degree(fast ? degree_v : 0, [&](auto pv) {
      double basis_v[size];
      Sum4 r[size]{};
      for (std::size_t j = 0; j < nv; ++j) {
        const Local at_v = *locate(*this, us[0], vs[j]);
        const bool fast_v = fast && detail::with_cad_degree(pv, [&](auto p) {
                              return detail::basis_functions(p, at_v.sv, knots_v.data(), at_v.v, basis_v);
                            });
        std::optional<std::size_t> rows_span;  // the u span whose rows r holds
        for (std::size_t i = 0; i < nu; ++i) {
          if (!fast_v || !fast_u[i]) {
            out[i * nv + j] = point(us[i], vs[j]);
            continue;
          }
          // The rows of the local net summed in v: the same for every u of one span.
          if (rows_span != su[i]) {
            with_row_degree(pu, pv, [&](auto row) { row_sums(*this, pu, row, su[i], at_v.sv, basis_v, r); });
            rows_span = su[i];
          }
          out[i * nv + j] = combine(basis_u.data() + i * stride, r, pu).project();
        }
      }
    });
  });
}

std::array<Vec3, 4> NurbsSurface::cross(double u, double v, double u_lo, double u_hi, double v_lo,
                                         double v_hi) const {
  const auto one_by_one = [&] {
    return std::array<Vec3, 4>{point(u_lo, v), point(u_hi, v), point(u, v_lo), point(u, v_hi)};
  };
  // locate treats the two directions apart: (u_lo, v_lo) gives u_lo's span and v_lo's, and so on.
  const std::optional<Local> mid = locate(*this, u, v);
  if (!mid || degree_u > detail::basis_degree_limit || degree_v > detail::basis_degree_limit) return one_by_one();
  const Local low = *locate(*this, u_lo, v_lo), high = *locate(*this, u_hi, v_hi);
  return detail::with_degree(degree_u, [&](auto pu) {
    return detail::with_degree(degree_v, [&](auto pv) {
      constexpr std::size_t size = detail::basis_degree_limit + 1;
      double nu[3][size], nv[3][size];
      const Local* at[3] = {&*mid, &low, &high};
      for (int k = 0; k < 3; ++k)
        if (!basis_of(pu, at[k]->su, knots_u.data(), at[k]->u, nu[k]) ||
            !basis_of(pv, at[k]->sv, knots_v.data(), at[k]->v, nv[k]))
          return one_by_one();
      // The rows summed in v at v serve u_lo and u_hi where they share u's span; each point then
      // takes the very sums point() takes.
      return with_row_degree(pu, pv, [&](auto row) {
        Sum4 r[size], other[size];
        std::array<Vec3, 4> out;
        row_sums(*this, pu, row, mid->su, mid->sv, nv[0], r);
        for (int k = 1; k < 3; ++k) {
          if (at[k]->su == mid->su) {
            out[k - 1] = combine(nu[k], r, pu).project();
          } else {
            row_sums(*this, pu, row, at[k]->su, mid->sv, nv[0], other);
            out[k - 1] = combine(nu[k], other, pu).project();
          }
          row_sums(*this, pu, row, mid->su, at[k]->sv, nv[k], other);
          out[k + 1] = combine(nu[0], other, pu).project();
        }
        return out;
      });
    });
  });
}

namespace {

std::optional<std::array<Vec3, 3>> quotient(const Homogeneous& whole, const Homogeneous& du, const Homogeneous& dv) {
  const double w = whole.w;
  if (std::fabs(w) <= epsilon) return std::nullopt;
  const Vec3 s = whole.xyz() / w;
  return std::array<Vec3, 3>{s, (du.xyz() - s * du.w) / w, (dv.xyz() - s * dv.w) / w};
}

std::optional<std::array<Vec3, 3>> de_boor_derivatives(const NurbsSurface& s, const Local& at) {
  const std::size_t pu = s.degree_u, pv = s.degree_v;
  detail::Scratch r(pu + 1), a(pu + 1);
  rows(s, at, r);
  for (std::size_t i = 0; i <= pu; ++i) a[i] = r[i];
  de_boor(a.span(), pu, at.su, s.knots_u, at.u);
  const Homogeneous whole = a[pu];
  if (std::fabs(whole.w) <= epsilon) return std::nullopt;
  const Homogeneous du = derivative(r.span(), pu, at.su, s.knots_u, at.u);
  detail::Scratch c(pv + 1), d(pu + 1);
  for (std::size_t j = 0; j <= pv; ++j) {
    for (std::size_t i = 0; i <= pu; ++i) d[i] = weighted_at(s, at.su - pu + i, at.sv - pv + j);
    de_boor(d.span(), pu, at.su, s.knots_u, at.u);
    c[j] = d[pu];
  }
  const Homogeneous dv = derivative(c.span(), pv, at.sv, s.knots_v, at.v);
  return quotient(whole, du, dv);
}

}  // namespace

namespace {

// The weighted sums of S, dS/du and dS/dv that derivatives_from divides, by the same arithmetic.
// The first is the sum point() takes for the same basis functions nu and nv: the same products
// added in the same order.
template <class DegreeU, class DegreeV>
std::array<Homogeneous, 3> derivative_sums(const NurbsSurface& s, DegreeU pu, DegreeV pv, std::size_t su,
                                           std::size_t sv, const double* nu, const double* dnu, const double* nv,
                                           const double* dnv) {
  if constexpr (side_by_side<DegreeU, DegreeV>) {
    // The rows for nv and for dnv in one pass; S and dS/du from the first, dS/dv from the second.
    return side_by_side_sums(s, pu, pv, su, sv, std::array<const double*, 2>{nv, dnv},
                             std::array<const double*, 3>{nu, dnu, nu}, std::array<std::size_t, 3>{0, 0, 1});
  } else {
    return rows_combined_pair(s, pu, pv, su, sv, nu, dnu, nv, dnv);
  }
}

// (S, dS/du, dS/dv) from the basis functions (and their derivatives) of the located spans.
template <class DegreeU, class DegreeV>
std::optional<std::array<Vec3, 3>> derivatives_from(const NurbsSurface& s, DegreeU pu, DegreeV pv, std::size_t su,
                                                    std::size_t sv, const double* nu, const double* dnu,
                                                    const double* nv, const double* dnv) {
  if constexpr (side_by_side<DegreeU, DegreeV>) {
    // The rows for nv and for dnv in one pass; S and dS/du from the first, dS/dv from the second.
    const std::array<Homogeneous, 3> sums =
        side_by_side_sums(s, pu, pv, su, sv, std::array<const double*, 2>{nv, dnv},
                          std::array<const double*, 3>{nu, dnu, nu}, std::array<std::size_t, 3>{0, 0, 1});
    return quotient(sums[0], sums[1], sums[2]);
  } else {
    const std::array<Homogeneous, 3> sums = rows_combined_pair(s, pu, pv, su, sv, nu, dnu, nv, dnv);
    return quotient(sums[0], sums[1], sums[2]);
  }
}

}  // namespace

std::optional<std::array<Vec3, 3>> NurbsSurface::point_derivatives(double u, double v) const {
  std::optional<Local> at = locate(*this, u, v);
  if (!at) return std::nullopt;
  if (degree_u > detail::basis_degree_limit || degree_v > detail::basis_degree_limit)
    return de_boor_derivatives(*this, *at);
  return detail::with_degree(degree_u, [&](auto pu) {
    return detail::with_degree(degree_v, [&](auto pv) {
      constexpr std::size_t size = detail::basis_degree_limit + 1;
      double nu[size], dnu[size], nv[size], dnv[size];
      if (!derivatives_basis_of(pu, at->su, knots_u.data(), at->u, nu, dnu) ||
          !derivatives_basis_of(pv, at->sv, knots_v.data(), at->v, nv, dnv))
        return de_boor_derivatives(*this, *at);
      return with_row_degree(pu, pv, [&](auto row) {
        return derivatives_from(*this, pu, row, at->su, at->sv, nu, dnu, nv, dnv);
      });
    });
  });
}

std::pair<Vec3, std::optional<std::pair<Vec3, Vec3>>> NurbsSurface::point_and_derivatives(double u,
                                                                                          double v) const {
  const auto apart = [&] { return std::pair{point(u, v), derivatives(u, v)}; };
  std::optional<Local> at = locate(*this, u, v);
  if (!at || degree_u > detail::basis_degree_limit || degree_v > detail::basis_degree_limit) return apart();
  return detail::with_degree(degree_u, [&](auto pu) {
    return detail::with_degree(degree_v, [&](auto pv) {
      constexpr std::size_t size = detail::basis_degree_limit + 1;
      // derivatives()' basis functions with their derivatives, and point()'s where they may differ
      // (a Bernstein road on either side); where any takes de Boor's road, each is asked apart.
      double nu_d[size], dnu[size], nv_d[size], dnv[size];
      if (!derivatives_basis_of(pu, at->su, knots_u.data(), at->u, nu_d, dnu) ||
          !derivatives_basis_of(pv, at->sv, knots_v.data(), at->v, nv_d, dnv))
        return apart();
      double nu[size], nv[size];
      const bool same_u = detail::same_functions_with_derivatives(pu, at->su, knots_u.data());
      const bool same_v = detail::same_functions_with_derivatives(pv, at->sv, knots_v.data());
      if ((!same_u && !basis_of(pu, at->su, knots_u.data(), at->u, nu)) ||
          (!same_v && !basis_of(pv, at->sv, knots_v.data(), at->v, nv)))
        return apart();
      return with_row_degree(pu, pv, [&](auto row) {
        const std::array<Homogeneous, 3> sums =
            derivative_sums(*this, pu, row, at->su, at->sv, nu_d, dnu, nv_d, dnv);
        const std::optional<std::array<Vec3, 3>> d = quotient(sums[0], sums[1], sums[2]);
        std::optional<std::pair<Vec3, Vec3>> tangents;
        if (d) tangents = std::pair{(*d)[1], (*d)[2]};
        // Where the two roads give the same basis functions the point is the tangents' weighted
        // sum; otherwise point()'s own.
        const bool shared = (same_u || std::memcmp(nu, nu_d, (pu + 1) * sizeof(double)) == 0) &&
                            (same_v || std::memcmp(nv, nv_d, (pv + 1) * sizeof(double)) == 0);
        const double* point_u = same_u ? nu_d : nu;
        const double* point_v = same_v ? nv_d : nv;
        const Vec3 point =
            shared ? sums[0].project() : combined_rows(*this, pu, row, at->su, at->sv, point_v, point_u).project();
        return std::pair{point, tangents};
      });
    });
  });
}

std::optional<std::pair<Vec3, Vec3>> NurbsSurface::derivatives(double u, double v) const {
  auto d = point_derivatives(u, v);
  if (!d) return std::nullopt;
  return std::pair{(*d)[1], (*d)[2]};
}

namespace {

// The unit normal of the tangents dS/du and dS/dv; nothing where one vanishes against the other or
// the two are parallel.
std::optional<Vec3> unit_normal(const Vec3& du, const Vec3& dv) {
  const double a = du.length(), b = dv.length();
  if (!(std::fmin(a, b) > 1e-9 * std::fmax(a, b))) return std::nullopt;
  const Vec3 n = du.cross(dv);
  const double r = n.length();
  if (!(r > 1e-9 * a * b) || !(r > 1e-30)) return std::nullopt;
  return n / r;
}

}  // namespace

std::optional<Vec3> NurbsSurface::exact_normal(double u, double v) const {
  auto d = derivatives(u, v);
  if (!d) return std::nullopt;
  return unit_normal(d->first, d->second);
}

void NurbsSurface::normals_at_nodes(std::span<const double> us, std::span<const double> vs,
                                    std::span<const std::uint32_t> nodes, std::span<Vec3> out) const {
  const std::size_t nu = us.size(), nv = vs.size();
  if (nodes.empty()) return;
  const auto one_by_one = [&] {
    for (std::size_t n = 0; n < nodes.size(); ++n) out[n] = normal(us[nodes[n] / nv], vs[nodes[n] % nv]);
  };
  // locate fails for every parameter alike (an invalid surface or an unordered domain), and de
  // Boor's road above the basis limit shares nothing: node by node.
  if (!locate(*this, us[0], vs[0]) || degree_u > detail::basis_degree_limit ||
      degree_v > detail::basis_degree_limit)
    return one_by_one();
  detail::with_degree(degree_u, [&](auto pu) {
    detail::with_degree(degree_v, [&](auto pv) {
      // Each station's span and basis functions with their derivatives, as point_derivatives()
      // works them out (locate treats the two directions apart), the first time a node asks;
      // a station whose basis takes de Boor's road leaves its nodes to normal().
      enum : char { unknown, fast, slow };
      const std::size_t stride_u = degree_u + 1, stride_v = degree_v + 1;
      std::vector<char> state_u(nu, unknown), state_v(nv, unknown);
      std::vector<std::size_t> su(nu), sv(nv);
      std::vector<double> basis_u(2 * nu * stride_u), basis_v(2 * nv * stride_v);
      const auto station_u = [&](std::size_t i) {
        if (state_u[i] == unknown) {
          const Local at = *locate(*this, us[i], vs[0]);
          su[i] = at.su;
          double* f = basis_u.data() + 2 * i * stride_u;
          state_u[i] = derivatives_basis_of(pu, at.su, knots_u.data(), at.u, f, f + stride_u) ? fast : slow;
        }
        return state_u[i] == fast;
      };
      const auto station_v = [&](std::size_t j) {
        if (state_v[j] == unknown) {
          const Local at = *locate(*this, us[0], vs[j]);
          sv[j] = at.sv;
          double* f = basis_v.data() + 2 * j * stride_v;
          state_v[j] = derivatives_basis_of(pv, at.sv, knots_v.data(), at.v, f, f + stride_v) ? fast : slow;
        }
        return state_v[j] == fast;
      };
      with_row_degree(pu, pv, [&](auto row) {
        for (std::size_t n = 0; n < nodes.size(); ++n) {
          const std::size_t i = nodes[n] / nv, j = nodes[n] % nv;
          if (station_u(i) && station_v(j)) {
            const double* fu = basis_u.data() + 2 * i * stride_u;
            const double* fv = basis_v.data() + 2 * j * stride_v;
            const auto d = derivatives_from(*this, pu, row, su[i], sv[j], fu, fu + stride_u, fv, fv + stride_v);
            if (d) {
              if (auto normal = unit_normal((*d)[1], (*d)[2])) {
                out[n] = *normal;
                continue;
              }
            }
          }
          // No exact normal here (or de Boor's road): normal()'s search of the neighbours.
          out[n] = normal(us[i], vs[j]);
        }
      });
    });
  });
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
