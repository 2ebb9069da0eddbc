// Base surfaces: planes (108), surfaces of revolution (120) and rational B-spline surfaces (128),
// with the projection of model-space points into their parameters.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_iges/geometry.hpp"
#include "support.hpp"

namespace orvalinth_iges::geometry {

using entity::Entity;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Plane;
using orvalinth::nurbs::geometry::Sampled;
using value::integer_at;
using value::number_at;

namespace {

// (axial, radial) of a point about the axis.
Vec2 axial_radial(const Vec3& p, const Vec3& axis_point, const Vec3& direction) {
  // The direction must have unit length, or the axial part would be scaled and the radial part
  // wrong. The radius comes out as a length, so the side of the axis is lost.
  const Vec3 d = p - axis_point;
  const double axial = d.dot(direction);
  return {axial, (d - direction * axial).length()};
}

// Builds the base from a sampled generatrix and two points on the axis. samples, params and
// profile share their indexes, which project relies on; native keeps the curve's own parameters
// for length_at and may be empty.
std::optional<Revolution> revolution_of(std::vector<Vec3> samples, std::vector<double> native, Vec3 axis_point,
                                        Vec3 axis_end, double start, double end) {
  const Vec3 axis = axis_end - axis_point;
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(axis.length() > 1e-30) || samples.size() < 2) return std::nullopt;
  Revolution r;
  r.axis_point = axis_point;
  r.axis_direction = axis * (1.0 / axis.length());
  // Chord lengths along the samples, divided by their total to run from 0 to 1. Chords of 1 and 3
  // give 0, 0.25 and 1.
  std::vector<double> cumulative{0};
  for (std::size_t i = 1; i < samples.size(); ++i)
    cumulative.push_back(cumulative.back() + (samples[i] - samples[i - 1]).length());
  const double total = cumulative.back();
  if (!(total > 1e-12) || !std::isfinite(total)) return std::nullopt;
  for (double c : cumulative) r.params.push_back(c / total);
  for (const Vec3& p : samples) r.profile.push_back(axial_radial(p, r.axis_point, r.axis_direction));
  r.samples = std::move(samples);
  r.native = std::move(native);
  orvalinth::nurbs::geometry::Revolution surface;
  // Uses the samples and params just stored, so the surface's profile has the same 0 to 1
  // parameter as v in the rings.
  surface.profile = Curve{Sampled{r.samples, r.params}};
  surface.axis_origin = r.axis_point;
  surface.axis_direction = r.axis_direction;
  surface.profile_range = surface.profile.domain();
  surface.spin_range = {start, end};
  surface.angle_range = {start, end};
  surface.transposed = false;
  r.surface = Surface{std::move(surface)};
  return r;
}

// The plane a x + b y + c z = d as a frame at its point nearest the model origin. For (0, 0, 2, 6)
// the length is 2, the normal (0, 0, 1) and the origin (0, 0, 3).
std::optional<Base> plane_base(const Entity& e) {
  const auto a = number_at(e.params, 0), b = number_at(e.params, 1), c = number_at(e.params, 2),
             d = number_at(e.params, 3);
  if (!a || !b || !c || !d) return std::nullopt;
  const Vec3 abc{*a, *b, *c};
  const double length = abc.length();
  if (!(length > 1e-30) || !std::isfinite(length)) return std::nullopt;
  const Vec3 n = abc * (1.0 / length);
  // Picks the coordinate axis along which the normal is smallest, so the cross product below stays
  // well away from zero. For the normal (0, 0, 1) that is x, giving the frame axes (0, 1, 0) and
  // (-1, 0, 0).
  Vec3 h{0, 1, 0};
  if (std::abs(n.x) <= std::abs(n.y) && std::abs(n.x) <= std::abs(n.z)) {
    h = {1, 0, 0};
  } else if (std::abs(n.z) < std::abs(n.y)) {
    h = {0, 0, 1};
  }
  const Vec3 cross = n.cross(h);
  if (!(cross.length() > 1e-30)) return std::nullopt;
  const Vec3 x = cross * (1.0 / cross.length());
  const Vec3 y = n.cross(x);
  Plane plane{Frame{n * (*d / length), x, y, n}};
  return Base{Plain{Surface{plane}}, 108};
}

// The revolution's generatrix parameter t mapped to the normalised length a at t, interpolated
// between the samples whose own parameters are known; clamped to the generatrix's ends.
double length_at(const Revolution& r, double t) {
  const auto& nat = r.native;
  const std::size_t n = std::min(nat.size(), r.params.size());
  // Without known parameters, t itself is taken as the normalised length. base_of clears the list
  // for this when the parameters are not monotonic.
  if (n < 2) return std::clamp(t, 0.0, 1.0);
  const bool rising = nat[n - 1] >= nat[0];
  // Compares in the direction in which the parameters run, so one search serves rising and falling
  // lists.
  const auto before = [&](double a, double b) { return rising ? a < b : a > b; };
  // A NaN t fails this comparison as well and ends at the first sample.
  if (!before(nat[0], t)) return r.params[0];
  if (!before(t, nat[n - 1])) return r.params[n - 1];
  // The samples' parameters are monotonic, so the first sample past t bounds its span.
  std::size_t lo = 0, hi = n - 1;
  // Throughout, nat[lo] is not past t and nat[hi] is. The two end tests above establish this, and
  // the halving keeps it.
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    (before(t, nat[mid]) ? hi : lo) = mid;
  }
  const double span = nat[hi] - nat[lo];
  // With parameters 0, 10, 20 at lengths 0, 0.3, 1, t = 15 lies in the second span, f is 0.5 and
  // the result 0.65.
  const double f = std::abs(span) > 1e-300 ? (t - nat[lo]) / span : 0.0;
  return r.params[lo] + f * (r.params[hi] - r.params[lo]);
}

// Equal neighbours are allowed in either direction. The negated comparisons make a NaN clear both
// flags, so a list of two or more values holding one is refused.
bool monotonic(const std::vector<double>& v) {
  bool up = true, down = true;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!(v[i] >= v[i - 1])) up = false;
    if (!(v[i] <= v[i - 1])) down = false;
  }
  return up || down;
}

}  // namespace

const Surface& Base::surface() const noexcept {
  if (const auto* p = std::get_if<Plain>(&form)) return p->surface;
  // std::get throws for another alternative, which would end the program in a noexcept function; a
  // new form of base needs its own branch above.
  return std::get<Revolution>(form).surface;
}

// On a plane, the coordinates along the frame's axes. On a revolution, the nearest point of the
// profile in the (axial, radial) half-plane gives v, and the turn about the axis from the
// generatrix to p gives u.
std::optional<Vec2> Base::project(const Vec3& p, bool* pole) const {
  if (pole != nullptr) *pole = false;
  if (const auto* plain = std::get_if<Plain>(&form)) {
    const auto* plane = std::get_if<Plane>(&plain->surface);
    // A B-spline base has no projection here, so its rings can come from parameter-space curves
    // alone.
    if (plane == nullptr) return std::nullopt;
    const Vec3 d = p - plane->frame.origin;
    return Vec2{d.dot(plane->frame.x), d.dot(plane->frame.y)};
  }
  const Revolution& r = std::get<Revolution>(form);
  if (r.profile.size() < 2) return std::nullopt;
  double total = 0;
  for (std::size_t i = 1; i < r.profile.size(); ++i) total += (r.profile[i] - r.profile[i - 1]).length();
  if (!(total > 1e-12)) return std::nullopt;
  const Vec3 d = p - r.axis_point;
  const double axial = d.dot(r.axis_direction);
  const Vec3 radial = d - r.axis_direction * axial;
  const Vec2 w{axial, radial.length()};
  double best = std::numeric_limits<double>::max(), a = 0, s = 0;
  for (std::size_t i = 1; i < r.profile.size(); ++i) {
    const Vec2 D = r.profile[i - 1], C = r.profile[i];
    const double F = (C - D).length();
    double g = 0;
    // Repeated profile points make a segment of no length; g stays 0 there, which avoids a
    // division by zero.
    if (F > 1e-12) g = std::clamp((w - D).dot(C - D) / (F * F), 0.0, 1.0);
    const double dist = (w - (D + (C - D) * g)).length();
    // The strict comparison keeps the first of equally near segments. A NaN distance also fails
    // it.
    if (dist < best) {
      best = dist;
      // s is the length of the segments already passed. With segments 3 and 1 long and the nearest
      // point halfway along the second, a is (3 + 0.5) / 4 = 0.875.
      a = (s + g * F) / total;
    }
    s += F;
  }
  // The 3-D generatrix point at a.
  const double ac = std::clamp(a, 0.0, 1.0);
  // The last sample stands unless a span ending at or beyond ac is found below.
  Vec3 q = r.samples.back();
  for (std::size_t j = 0; j + 1 < r.samples.size() && j + 1 < r.params.size(); ++j) {
    if (r.params[j + 1] >= ac) {
      const double span = r.params[j + 1] - r.params[j];
      const double f = span > 1e-12 ? (ac - r.params[j]) / span : 0.0;
      q = r.samples[j] + (r.samples[j + 1] - r.samples[j]) * f;
      break;
    }
  }
  const Vec3 dq = q - r.axis_point;
  // The generatrix need not lie at angle zero in space, so its own direction away from the axis is
  // what u is measured from.
  const Vec3 sq = dq - r.axis_direction * dq.dot(r.axis_direction);
  // A point on the axis is a pole of the surface: every angle reaches it. Files write its
  // coordinates to a few digits (and its axis by two points close together), so "on" means within
  // a hundredth of the largest radius.
  double largest = 0;
  for (const Vec2& w2 : r.profile) largest = std::max(largest, w2.y);
  // The pole test applies when the caller asks for the flag. With a largest radius of 50, points
  // within 0.5 of the axis count as poles.
  if (pole != nullptr && (radial.length() <= 1e-2 * largest || !(sq.length() > 1e-30))) {
    *pole = true;
    // The angle 0 is a placeholder that finish_ring replaces by the neighbours' angles; v is
    // usable as it is.
    return Vec2{0, a};
  }
  if (!(sq.length() > 1e-30)) return std::nullopt;
  double u = 0;
  if (radial.length() > 1e-30) {
    const Vec3 rh = radial * (1.0 / radial.length()), sh = sq * (1.0 / sq.length());
    // The signed angle from the generatrix to p about the axis, between -pi and pi. With the axis
    // along z, the generatrix towards x and p towards y, the cross product gives -1 and u is
    // +pi/2.
    u = -std::atan2(r.axis_direction.dot(rh.cross(sh)), rh.dot(sh));
  }
  return Vec2{u, a};
}

Vec2 Base::from_file(const Vec2& point) const {
  const auto* r = std::get_if<Revolution>(&form);
  if (r == nullptr) return point;
  // The file's pair is (generatrix parameter, angle), while the base uses (angle, normalised
  // length). The coordinates are therefore swapped and the first is mapped to a length.
  return {point.y, length_at(*r, point.x)};
}

std::optional<NurbsSurface> surface_of(const Entity& e) {
  if (e.params.size() < 4) return std::nullopt;
  const auto k1 = integer_at(e.params, 0), k2 = integer_at(e.params, 1);
  const auto m1 = integer_at(e.params, 2), m2 = integer_at(e.params, 3);
  // Signs are checked before the casts below, since a negative count would turn into a huge
  // unsigned one.
  if (!k1 || !k2 || !m1 || !m2 || *k1 < 0 || *k2 < 0 || *m1 < 1 || *m2 < 1) return std::nullopt;
  // Every count is bounded by the values present before anything is allocated.
  const std::uint64_t limit = e.params.size();
  const auto nu = static_cast<std::uint64_t>(*k1) + 1, nv = static_cast<std::uint64_t>(*k2) + 1;
  const auto du = static_cast<std::uint64_t>(*m1), dv = static_cast<std::uint64_t>(*m2);
  // nu and nv are each held to the list length before they are multiplied, so the product cannot
  // overflow.
  if (nu > limit || nv > limit || du > limit || dv > limit || nu * nv > limit) return std::nullopt;
  const std::uint64_t count = nu * nv;
  // The values start at index 9: both knot lists, one weight and three coordinates per point. Two
  // by two points of degree 1 need 9 + 4 + 4 + 16 = 33.
  if (9 + (nu + du + 1) + (nv + dv + 1) + 4 * count > limit) return std::nullopt;
  std::size_t cursor = 9;
  std::vector<double> knots_u, knots_v, weights_file, coordinates;
  // The reads share one cursor, so their order is the layout of the file and must not change.
  if (!detail::read_numbers(e.params, cursor, nu + du + 1, knots_u) ||
      !detail::read_numbers(e.params, cursor, nv + dv + 1, knots_v) ||
      !detail::read_numbers(e.params, cursor, count, weights_file) ||
      !detail::read_numbers(e.params, cursor, 3 * count, coordinates))
    return std::nullopt;
  // The file lists u fastest; the surface stores u-major.
  std::vector<Vec3> points(count);
  std::vector<double> weights(count);
  for (std::uint64_t j = 0; j < nv; ++j)
    for (std::uint64_t i = 0; i < nu; ++i) {
      // f is the place in the file, s the place in the surface. With nu = 3 and nv = 2, the point
      // i = 1, j = 0 is read from 1 and stored at 2.
      const std::uint64_t f = j * nu + i, s = i * nv + j;
      weights[s] = weights_file[f];
      points[s] = {coordinates[3 * f], coordinates[3 * f + 1], coordinates[3 * f + 2]};
    }
  if (!detail::usable_knots(knots_u) || !detail::usable_knots(knots_v) || !detail::usable_weights(weights) ||
      !detail::finite_points(points))
    return std::nullopt;
  auto surface = NurbsSurface::make(du, dv, nu, nv, std::move(points), std::move(weights), std::move(knots_u),
                                    std::move(knots_v));
  if (!surface.is_valid()) return std::nullopt;
  const auto [u0, u1] = surface.domain_u();
  const auto [v0, v1] = surface.domain_v();
  // Refuses a domain that is empty, reversed or NaN.
  if (!(u0 < u1) || !(v0 < v1)) return std::nullopt;
  return surface;
}

std::optional<Base> base_of(const Model& model, const Entity& e, const Sampling& sampling) {
  // A base's own matrix places it before the trimmed surface's chain does.
  const Transform own = chain(model, e.transform);
  const bool moved = own != Transform::identity();
  switch (e.kind) {
    case 128: {
      auto s = surface_of(e);
      if (!s) return std::nullopt;
      if (moved) {
        for (Vec3& p : s->points) p = own.apply_point(p);
        // Checked again because the matrix may have taken finite points out of the range of a
        // double.
        if (!detail::finite_points(s->points)) return std::nullopt;
      }
      return Base{Plain{Surface{std::move(*s)}}, 128};
    }
    case 108: {
      auto base = plane_base(e);
      if (base && moved) {
        auto& plane = std::get<Plane>(std::get<Plain>(base->form).surface);
        Frame f = plane.frame;
        base->form = Plain{Surface{Plane{Frame{own.apply_point(f.origin), own.apply_vector(f.x),
                                               own.apply_vector(f.y), own.apply_vector(f.z)}}}};
      }
      return base;
    }
    case 120: {
      const auto axis_pointer = detail::pointer_at(e.params, 0);
      const auto generatrix_pointer = detail::pointer_at(e.params, 1);
      const Entity* axis = axis_pointer ? model.find(*axis_pointer) : nullptr;
      const Entity* generatrix = generatrix_pointer ? model.find(*generatrix_pointer) : nullptr;
      if (axis == nullptr || generatrix == nullptr) return std::nullopt;
      // The axis is the line through the first and last sample; those in between are ignored. If
      // the two coincide, revolution_of refuses the zero length.
      const std::vector<Vec3> axis_points = space_curve(model, *axis, sampling);
      if (axis_points.empty()) return std::nullopt;
      Samples g = sampled_curve(model, *generatrix, sampling);
      if (g.points.size() < 2) return std::nullopt;
      // length_at searches the parameters by halving, which needs them ordered. An empty list
      // makes it read the file's value as a normalised length instead.
      if (!monotonic(g.params)) g.params.clear();
      Vec3 a0 = axis_points.front(), a1 = axis_points.back();
      // Has to precede revolution_of, which measures chord lengths and radii from the points it is
      // given.
      if (moved) {
        a0 = own.apply_point(a0);
        a1 = own.apply_point(a1);
        for (Vec3& p : g.points) p = own.apply_point(p);
      }
      // Without angles in the file the surface makes a full turn.
      const double start = number_at(e.params, 2).value_or(0.0);
      const double end = number_at(e.params, 3).value_or(detail::two_pi);
      auto r = revolution_of(std::move(g.points), std::move(g.params), a0, a1, start, end);
      if (!r) return std::nullopt;
      return Base{std::move(*r), 120};
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<Vec2>> domain_ring(const Base& base) {
  // A plane has no bounds of its own to make a ring from.
  if (const auto* plain = std::get_if<Plain>(&base.form); plain != nullptr && std::holds_alternative<Plane>(plain->surface))
    return std::nullopt;
  const auto [ur, vr] = base.surface().domain();
  const auto [u0, u1] = ur;
  const auto [v0, v1] = vr;
  // The first corner is repeated at the end, so the fourth side can read corners[side + 1] as
  // well.
  const Vec2 corners[5] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}, {u0, v0}};
  std::vector<Vec2> ring;
  ring.reserve(96);
  for (int side = 0; side < 4; ++side)
    for (int k = 0; k < 24; ++k) {
      // t stops at 23/24, which leaves the end of a side to the start of the next. The ring has 4
      // x 24 = 96 points with no corner doubled.
      const double t = k / 24.0;
      ring.push_back(corners[side] + (corners[side + 1] - corners[side]) * t);
    }
  return ring;
}

}  // namespace orvalinth_iges::geometry
