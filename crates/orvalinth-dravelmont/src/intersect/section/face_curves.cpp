// The exact curves of one face pair, prepared for matching against its chains, and the axial
// windows that bound the marching of cylinders and cones.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// fmod keeps the sign of its argument, so a negative remainder is lifted by one turn: -pi/2 from
// atan2 becomes 3pi/2. A tiny negative angle can round up to two_pi itself.
double angle_in_turn(double a) {
  double r = std::fmod(a, two_pi);
  if (r < 0) r += two_pi;
  return r;
}

// The ellipse is centred where the axis pierces the plane. Its long half-axis, radius / |c|,
// follows the axis's projection onto the plane and the short one is the radius: radius 1 and a 45
// degree tilt give 1.414 and 1.
std::optional<Curve> plane_cylinder_ellipse(const geo::Frame& plane, const geo::Cylinder& cyl) {
  const Vec3& n = plane.z;
  const Vec3& a = cyl.frame.z;
  const double c = n.dot(a);
  // Gives up on a plane nearly parallel to the axis, where radius / |c| blows up, and on one
  // nearly square to it, where w is too short to give a direction. The negated comparisons also
  // turn NaN away.
  if (!(std::fabs(c) >= 1e-6) || !(std::fabs(c) <= 0.999999999)) return std::nullopt;
  const Vec3 w = a - n * c;
  const double wl = w.length();
  if (!(wl > 1e-30)) return std::nullopt;
  const double t = n.dot(plane.origin - cyl.frame.origin) / c;
  const Vec3 x = w / wl;
  return geo::Ellipse{cyl.radius / std::fabs(c), cyl.radius, {0, two_pi},
                      geo::Frame{cyl.frame.origin + a * t, x, n.cross(x), n}};
}

// A plane through the apex cuts the cone in up to two generators. The one at angle g around the
// axis lies in the plane when cos(g) = k / wl, so the answers are plus and minus phi. With the
// axis in the plane, c is 0 and phi is 90 degrees: two lines on opposite sides.
std::vector<Curve> plane_cone_lines(const geo::Frame& plane, const geo::Cone& cone, double bound) {
  const double tan_h = std::tan(cone.half_angle);
  if (!(std::fabs(tan_h) >= 1e-12)) return {};
  const Vec3& n = plane.z;
  const Vec3& a = cone.frame.z;
  const Vec3 apex = cone.frame.origin - a * (cone.radius / tan_h);
  if (!(std::fabs((plane.origin - apex).dot(n)) <= 1e-9 * std::fmax(std::fabs(cone.radius), 1.0))) return {};
  const double c = n.dot(a);
  const Vec3 w = n - a * c;
  const double wl = w.length();
  if (!(wl >= 1e-12)) return {};
  const double sin_h = std::sin(std::fabs(cone.half_angle));
  const double k = -std::cos(cone.half_angle) * c / sin_h;
  // Beyond this the plane meets the cone at the apex alone. The slack can let k / wl pass 1
  // slightly, so it is clamped before acos.
  if (!(std::fabs(k) <= 1.000000000001 * wl)) return {};
  const double phi = std::acos(std::fmin(std::fmax(k / wl, -1.0), 1.0));
  const Vec3 u = w / wl, v = a.cross(u);
  std::vector<double> angles;
  // At phi 0 or pi the plane touches the cone along one generator; phi and -phi would give the
  // same line twice.
  if (phi >= 3.141592652589793 || phi <= 1e-9)
    angles = {phi};
  else
    angles = {phi, -phi};
  std::vector<Curve> lines;
  for (double g : angles) {
    const Vec3 d = (u * std::cos(g) + v * std::sin(g)) * sin_h + a * std::cos(cone.half_angle);
    lines.push_back(geo::Line{apex - d * bound, apex + d * bound});
  }
  return lines;
}

}  // namespace

// An ellipse keeps its own form for parameters and output and gains a spline twin for the
// nearest-point search. Curve kinds outside these four, and an ellipse that cannot be converted,
// give no Fit.
std::optional<Fit> Fit::make(const Curve& curve) {
  const Curve& c = curve.untrimmed();
  if (std::holds_alternative<geo::Line>(c) || std::holds_alternative<geo::Circle>(c) ||
      std::holds_alternative<NurbsCurve>(c))
    return Fit{std::nullopt, c};
  if (std::holds_alternative<geo::Ellipse>(c)) {
    auto n = c.as_nurbs();
    if (!n) return std::nullopt;
    return Fit{std::move(n), c};
  }
  return std::nullopt;
}

const NurbsCurve* Fit::spline() const {
  if (nurbs) return &*nurbs;
  return std::get_if<NurbsCurve>(&curve);
}

// A spline is sure to stay inside the box of its control points only if the knots do not decrease
// and the weights are positive; anything else gets no box.
std::optional<orvalinth::math::Aabb> Fit::hull_box() const {
  const NurbsCurve* s = spline();
  if (!s || !s->is_valid()) return std::nullopt;
  for (std::size_t k = 1; k < s->knots.size(); ++k)
    if (!(s->knots[k - 1] <= s->knots[k])) return std::nullopt;
  for (const double w : s->weights)
    if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
  auto box = orvalinth::math::Aabb::of_point(s->points[0]);
  for (const Vec3& q : s->points) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;
    box.add(q);
  }
  return box;
}

// A length the distance from p to the curve does not fall below, or 0 when nothing can be said.
// For a box from (0,0,0) to (1,1,1) and p at (4,0,5) the gaps are 3, 0 and 4: the floor is 5 less
// the rounding margin.
double Fit::distance_floor(const Vec3& p) const {
  // A point off the numbers gets no floor: its distances are searched as they are.
  if (!hull_ || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0;
  const auto& box = *hull_;
  const auto outside = [](double x, double lo, double hi) { return x < lo ? lo - x : (x > hi ? x - hi : 0.0); };
  const double gap = Vec3{outside(p.x, box.min.x, box.max.x), outside(p.y, box.min.y, box.max.y),
                          outside(p.z, box.min.z, box.max.z)}
                         .length();
  // A curve point is a weighted mean of control points, rounded: it may stray from the box by a
  // few units in the last place of the largest coordinate.
  // An ellipse lies in the plane of its axes: the distance to that plane is a floor too (two
  // ellipses of crossing cylinders share one box, not one plane).
  double plane_gap = 0;
  if (const auto* e = std::get_if<geo::Ellipse>(&curve)) {
    const Vec3 normal = e->frame.x.cross(e->frame.y);
    const double length = normal.length();
    if (length > 0 && std::isfinite(length)) plane_gap = std::fabs((p - e->frame.origin).dot(normal)) / length;
  }
  const auto largest_of = [](const Vec3& v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); };
  const double largest = std::fmax(std::fmax(largest_of(box.min), largest_of(box.max)), largest_of(p));
  const double floor = std::fmax(gap, plane_gap) - 1e-9 * (largest + box.diagonal());
  return floor > 0 ? floor : 0.0;
}

// Found parameters are kept by the bits of the point, which is enough of a key because a Fit
// searches one spline. The cache is written even from const calls.
double Fit::spline_parameter(const NurbsCurve& spline, const Vec3& p) const {
  const PointBits key = PointBits::of(p);
  const auto found = parameters_.find(key);
  if (found != parameters_.end()) return found->second;
  const double t = spline.nearest_parameter(p);
  parameters_.emplace(key, t);
  return t;
}

Vec3 Fit::nearest(const Vec3& p) const {
  if (const NurbsCurve* s = spline()) return s->point(spline_parameter(*s, p));
  return nearest_on_curve(curve, p).value_or(p);
}

// On a line this is an unclamped fraction, so points past the ends fall outside 0..1. Circles and
// ellipses give an angle within one turn, splines their knot parameter.
double Fit::param(const Vec3& p) const {
  if (const auto* line = std::get_if<geo::Line>(&curve)) {
    const Vec3 d = line->end - line->start;
    const double dd = d.length_squared();
    return dd > 0 ? (p - line->start).dot(d) / dd : 0.0;
  }
  if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
    const Vec3 d = p - circle->frame.origin;
    const double r = std::fmax(circle->radius, 1e-300);
    return angle_in_turn(std::atan2(d.dot(circle->frame.y) / r, d.dot(circle->frame.x) / r));
  }
  if (const auto* ellipse = std::get_if<geo::Ellipse>(&curve)) {
    // Dividing by the half-axes gives the ellipse's own angle, not the geometric one: with
    // half-axes 2 and 1 the point (1.414, 0.707) gives pi/4. This holds only on the ellipse, so p
    // is moved there first.
    const Vec3 d = nearest(p) - ellipse->frame.origin;
    return angle_in_turn(std::atan2(d.dot(ellipse->frame.y) / std::fmax(ellipse->semi_y, 1e-300),
                                    d.dot(ellipse->frame.x) / std::fmax(ellipse->semi_x, 1e-300)));
  }
  if (const auto* n = std::get_if<NurbsCurve>(&curve)) return spline_parameter(*n, p);
  return 0;
}

bool Fit::is_closed() const {
  if (const auto* circle = std::get_if<geo::Circle>(&curve))
    return std::fabs(circle->range.second - circle->range.first) >= 6.283185306179586;
  if (const auto* ellipse = std::get_if<geo::Ellipse>(&curve))
    return std::fabs(ellipse->range.second - ellipse->range.first) >= 6.283185306179586;
  if (const auto* n = std::get_if<NurbsCurve>(&curve)) {
    if (n->points.empty() || n->knots.size() <= n->points.size() || n->degree >= n->knots.size()) return false;
    const double t0 = n->knots[n->degree], t1 = n->knots[n->points.size()];
    double reach = 0;
    for (const Vec3& p : n->points) reach = std::fmax(reach, p.distance(n->points[0]));
    return n->point(t0).distance(n->point(t1)) <= 1e-9 * std::fmax(reach, 1e-300);
  }
  return false;
}

intersect::AxialWindows axial_windows(const Body& body_a, const Body& body_b, const TrimmedBrep& a,
                                      const TrimmedBrep& b, FacePair faces, const TrianglePairs& pairs,
                                      double tolerance) {
  auto window = [&](const Body& body, const Surface* s, bool first) -> std::optional<intersect::Window> {
    // Only cylinders and cones have a window: the corners of any other face are not gathered.
    if (!s || !(std::holds_alternative<geo::Cylinder>(*s) || std::holds_alternative<geo::Cone>(*s)))
      return std::nullopt;
    // A triangle can stand in several pairs, so ids are made unique: pairs (4,7) and (4,9) give
    // side a the single triangle 4. The ids index body.triangles unchecked.
    std::vector<std::uint32_t> ids;
    ids.reserve(pairs.size());
    for (const auto& [ia, ib] : pairs) ids.push_back(first ? ia : ib);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<Vec3> corners;
    corners.reserve(3 * ids.size());
    for (std::uint32_t t : ids) corners.insert(corners.end(), body.triangles[t].begin(), body.triangles[t].end());
    return intersect::axial_window(*s, corners, tolerance);
  };
  return {window(body_a, face_surface(a, faces.first), true), window(body_b, face_surface(b, faces.second), false)};
}

std::vector<Fit> face_pair_curves(const TrimmedBrep& a, const TrimmedBrep& b, FacePair faces,
                                  const intersect::AxialWindows& windows, double bound, double tolerance) {
  const Surface* ra = face_surface(a, faces.first);
  const Surface* rb = face_surface(b, faces.second);
  if (!ra || !rb) return {};
  // Surfaces that as_plane recognises are treated as planes by the branches below. sa and sb may
  // refer into plane_a and plane_b, so those must outlive them.
  const auto plane_a = as_plane(*ra), plane_b = as_plane(*rb);
  const Surface& sa = plane_a ? *plane_a : *ra;
  const Surface& sb = plane_b ? *plane_b : *rb;
  std::vector<Curve> curves;
  const auto* pa = std::get_if<geo::Plane>(&sa);
  const auto* pb = std::get_if<geo::Plane>(&sb);
  const auto* ca = std::get_if<geo::Cylinder>(&sa);
  const auto* cb = std::get_if<geo::Cylinder>(&sb);
  const auto* ka = std::get_if<geo::Cone>(&sa);
  const auto* kb = std::get_if<geo::Cone>(&sb);
  if (pa && cb) {
    if (auto e = plane_cylinder_ellipse(pa->frame, *cb)) curves.push_back(std::move(*e));
  } else if (ca && pb) {
    if (auto e = plane_cylinder_ellipse(pb->frame, *ca)) curves.push_back(std::move(*e));
  } else if (ca && cb) {
    if (const auto planes = intersect::twin_planes(ca->radius, cb->radius, ca->frame, cb->frame)) {
      auto first = plane_cylinder_ellipse(planes->first, *ca);
      auto second = plane_cylinder_ellipse(planes->second, *ca);
      // Both ellipses or neither: one alone would leave out half of the intersection, while an
      // empty list sends the pair to the general search.
      if (first && second) {
        curves.push_back(std::move(*first));
        curves.push_back(std::move(*second));
      }
    }
  } else if (pa && kb) {
    curves = plane_cone_lines(pa->frame, *kb, bound);
  } else if (ka && pb) {
    curves = plane_cone_lines(pb->frame, *ka, bound);
  }
  // Also reached when a closed form gave nothing, such as for a plane square to a cylinder's axis.
  if (curves.empty()) curves = intersect::intersections_within(sa, sb, windows, bound, 0.001 * tolerance);
  std::vector<Fit> fits;
  for (const Curve& c : curves)
    if (auto f = Fit::make(c)) fits.push_back(std::move(*f));
  return fits;
}

}  // namespace orvalinth_dravelmont::section
