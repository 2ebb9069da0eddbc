// Conic arcs (type 104): the implicit conic brought to its principal axes, matched with the exact
// hyperbola or parabola of the geometry core, and sampled between its end points.
#include <algorithm>
#include <cmath>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_iges/geometry.hpp"
#include "support.hpp"

namespace orvalinth_iges::geometry {

namespace {

using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Hyperbola;
using orvalinth::nurbs::geometry::Parabola;

// The exact conic in the entity's plane z = 0, or nothing when the coefficients do not describe
// the form's conic.
std::optional<Curve> conic_curve(std::uint32_t form, double A, double B, double C, double D, double E, double F,
                                 double x1, double y1) {
  // Turning the axes by this angle removes the xy term. For xy = 1, with B = 1 and A = C = 0,
  // theta is 45 degrees, and a2 and c2 come out as 0.5 and -0.5.
  const double theta = B != 0 ? std::atan2(B, A - C) / 2 : 0.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const double a2 = A * c * c + B * c * s + C * s * s;
  const double c2 = A * s * s - B * c * s + C * c * c;
  const double d2 = D * c + E * s;
  const double e2 = E * c - D * s;
  // The zero threshold grows with the largest coefficient, since the same conic may be written at
  // any scale.
  const double eps =
      1e-12 * std::max({1.0, std::abs(A), std::abs(B), std::abs(C), std::abs(D), std::abs(E), std::abs(F)});
  // From the rotated frame back to the entity's own.
  const auto back = [&](double x, double y) { return Vec3{c * x - s * y, s * x + c * y, 0}; };
  if (form == 2) {
    // A hyperbola needs two squared terms of opposite sign.
    if (std::abs(a2) <= eps || std::abs(c2) <= eps || a2 * c2 > 0) return std::nullopt;
    // Completing the squares gives a2(x - x0)^2 + c2(y - y0)^2 = k in the rotated frame. When k is
    // zero the conic is a pair of crossing lines, which has no hyperbola to return.
    const double x0 = -d2 / (2 * a2), y0 = -e2 / (2 * c2);
    const double k = a2 * x0 * x0 + c2 * y0 * y0 - F;
    if (std::abs(k) <= eps) return std::nullopt;
    const double p = a2 / k, q = c2 / k;
    double a = 0, b = 0;
    Vec3 u;
    // p and q have opposite signs, and the positive one marks the axis through the vertices. For
    // xy = 1, k is 1 and p is 0.5, so both semi-axes are sqrt(2) and u points along the diagonal.
    if (p > 0) {
      a = std::sqrt(1 / p);
      b = std::sqrt(-1 / q);
      u = back(1, 0);
    } else {
      a = std::sqrt(1 / q);
      b = std::sqrt(-1 / p);
      u = back(0, 1);
    }
    const Vec3 centre = back(x0, y0);
    // The curve follows one branch, so u is turned towards the branch that holds the start point.
    if ((x1 - centre.x) * u.x + (y1 - centre.y) * u.y < 0) u = u * -1.0;
    Hyperbola h;
    h.semi_x = a;
    h.semi_y = b;
    h.frame = Frame{{centre.x, centre.y, 0}, {u.x, u.y, 0}, {-u.y, u.x, 0}, {0, 0, 1}};
    return Curve{h};
  }
  if (form == 3) {
    double q = 0, l = 0, o = 0;
    bool in_x = false;
    // A parabola keeps exactly one squared term: q and l belong to the squared variable, o to the
    // other one.
    if (std::abs(a2) > eps && std::abs(c2) <= eps) {
      q = a2, l = d2, o = e2, in_x = true;
    } else if (std::abs(c2) > eps && std::abs(a2) <= eps) {
      q = c2, l = e2, o = d2;
    } else {
      return std::nullopt;
    }
    if (std::abs(o) <= eps) return std::nullopt;
    // s0 is the vertex along the squared variable, and s1 solves the equation for the other. For
    // x^2 - 4y = 0, q is 1 and o is -4, which gives a vertex at the origin, a focal length of 1
    // and an opening towards +y.
    const double s0 = -l / (2 * q);
    const double s1 = -(F + l * s0 + q * s0 * s0) / o;
    const double focal = std::abs(o / q) / 4;
    const double sigma = (-q / o) >= 0 ? 1.0 : -1.0;
    const Vec3 vertex = in_x ? back(s0, s1) : back(s1, s0);
    const Vec3 d = in_x ? back(0, sigma) : back(sigma, 0);
    Parabola pb;
    pb.focal = focal;
    pb.frame = Frame{{vertex.x, vertex.y, 0}, {d.x, d.y, 0}, {-d.y, d.x, 0}, {0, 0, 1}};
    return Curve{pb};
  }
  return std::nullopt;
}

void set_range(Curve& curve, double t0, double t1) {
  if (auto* h = std::get_if<Hyperbola>(&curve)) h->range = {t0, t1};
  if (auto* p = std::get_if<Parabola>(&curve)) p->range = {t0, t1};
}

}  // namespace

std::vector<Vec3> conic_arc(const entity::Entity& e, std::uint64_t segments, double tolerance) {
  const auto n = [&](std::size_t i) { return value::number_at(e.params, i).value_or(0); };
  const double zt = n(6), x1 = n(7), y1 = n(8), x2 = n(9), y2 = n(10);
  auto curve = conic_curve(e.form, n(0), n(1), n(2), n(3), n(4), n(5), x1, y1);
  if (!curve) return {};
  const Vec3 start{x1, y1, 0}, end{x2, y2, 0};
  const auto ts = curve->param_of(start), te = curve->param_of(end);
  if (!ts || !te || !std::isfinite(*ts) || !std::isfinite(*te)) return {};
  const double delta = 1e-6 * std::max(1.0, (end - start).length());
  // Both ends must lie on the conic found. The negated comparisons also refuse a NaN distance.
  if (!((curve->point(*ts) - start).length() <= delta) || !((curve->point(*te) - end).length() <= delta)) return {};
  set_range(*curve, std::min(*ts, *te), std::max(*ts, *te));
  const auto [t0, t1] = curve->domain();
  const auto eval = [&](double t) { return curve->point(t); };
  const double tol = tolerance * detail::curve_size(t0, t1, eval);
  const std::uint64_t count = 2 * std::max<std::uint64_t>(segments, 2);
  auto samples = detail::sample_refined(t0, t1, count, eval, tol);
  std::vector<Vec3> points;
  points.reserve(samples.size());
  for (const auto& [t, p] : samples) points.push_back(p);
  // Samples run with rising parameter, while the arc may run the other way, so they are reversed
  // when the last one is nearer the start.
  if (points.size() >= 2 && (points.back() - start).length() < (points.front() - start).length())
    std::reverse(points.begin(), points.end());
  // The height comes last because the distances above compare against end points at z = 0.
  for (Vec3& p : points) p.z = zt;
  return points;
}

}  // namespace orvalinth_iges::geometry
