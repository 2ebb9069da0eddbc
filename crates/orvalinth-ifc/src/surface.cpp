/*
 * Converts one IFC surface entity into an exact surface in the coordinates the given transform
 * leads to. The transform is reduced to a single scale factor first, because a cylinder or sphere
 * stays one only under uniform scaling. Analytic surfaces then get a unit-length frame and have
 * their radii multiplied by that factor. B-spline surfaces take another path: their control points
 * are transformed directly, so neither frame nor factor is needed. Whatever cannot be read or does
 * not fit gives an empty result.
 */
#include "surface.hpp"

#include <cmath>
#include <limits>

#include "access.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "placement.hpp"

namespace orvalinth_ifc::surface {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth::nurbs::surface::NurbsSurface;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

namespace {

// An x axis no longer than this counts as collapsed and has no usable scale.
constexpr double eps = 2.220446049250313e-16;

// The uniform scale of a similarity transform without mirror; nothing for any other transform.
std::optional<double> similarity_scale(const Transform& t) {
  double s = t.x.length(), ly = t.y.length(), lz = t.z.length();
  // This test and the ones below are written as negated comparisons so that NaN, which fails every
  // comparison, is rejected too.
  if (!(s > eps)) return std::nullopt;
  if (!(std::fabs(ly - s) <= 1e-9 * s) || !(std::fabs(lz - s) <= 1e-9 * s)) return std::nullopt;
  // The dot products are compared with the axis lengths, so the allowed deviation from a right
  // angle does not depend on the scale.
  if (!(std::fabs(t.x.dot(t.y)) <= 1e-9 * s * ly) || !(std::fabs(t.y.dot(t.z)) <= 1e-9 * ly * lz) ||
      !(std::fabs(t.x.dot(t.z)) <= 1e-9 * s * lz))
    return std::nullopt;
  // A negative triple product means a left-handed set of axes, that is, a mirror.
  if (t.x.cross(t.y).dot(t.z) < 0) return std::nullopt;
  return s;
}

// The axes are normalised because the scale travels separately through the radii; leaving it in
// the frame as well would apply it twice.
std::optional<Frame> placed_frame(const StepModel& model, const EntityRef& e, const Transform& t) {
  auto pos = access::ref_of(e, "Position");
  if (!pos) return std::nullopt;
  Transform c = t.compose(placement::axis_placement(model, *pos));
  Frame f;
  f.origin = c.origin;
  f.x = c.x.normalized_or(Vec3{0, 0, 1});
  f.y = c.y.normalized_or(Vec3{0, 0, 1});
  f.z = c.z.normalized_or(Vec3{0, 0, 1});
  return f;
}

// Truncates a file number to a count: 2.9 gives 2, while zero, negatives and NaN give 0. Huge
// values are capped before the cast, as converting a double outside the target's range is
// undefined.
std::size_t count_of(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

// The knot vector of one direction, or nothing when its multiplicities do not add up to
// count + degree + 1: checked before expanding, so that huge multiplicities cost nothing.
std::optional<std::vector<double>> knots_of(const EntityRef& e, std::string_view values, std::string_view mults,
                                            std::size_t count, std::size_t degree) {
  auto v = access::f64_list(e, values);
  auto m = access::f64_list(e, mults);
  std::vector<std::size_t> counts;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < std::min(v.size(), m.size()); ++i) {
    std::size_t c = count_of(m[i]);
    counts.push_back(c);
    // The sum saturates instead of wrapping, so oversized multiplicities cannot wrap round to the
    // expected total.
    total = total + c < total ? std::numeric_limits<std::uint64_t>::max() : total + c;
  }
  // Four control points of degree 3 need 4 + 3 + 1 = 8 knots, for example multiplicities 4 and 4.
  // A degree of 4 would be refused, since it needs at least five points.
  if (degree >= count || total != static_cast<std::uint64_t>(count) + degree + 1) return std::nullopt;
  // Surplus knot values without a multiplicity are cut off so that both lists have equal length.
  v.resize(counts.size());
  return orvalinth::nurbs::expand_knots(v, counts);
}

// The outer list runs along u and each inner list along v, so the points are stored row by row
// with v changing fastest.
std::optional<NurbsSurface> bspline_surface(const StepModel& model, const EntityRef& e, const Transform& t) {
  auto du = e.attr_f64("UDegree"), dv = e.attr_f64("VDegree");
  if (!du || !dv) return std::nullopt;
  auto list = e.attr("ControlPointsList");
  if (!list || list->kind() != orvalinth_step::ValueKind::list) return std::nullopt;
  std::vector<std::vector<orvalinth_step::EntityId>> rows;
  for (const auto& row : model.values(*list->as_span())) {
    std::vector<orvalinth_step::EntityId> ids;
    for (const auto& m : access::list_members(model, row))
      if (auto r = m.as_ref()) ids.push_back(*r);
    rows.push_back(std::move(ids));
  }
  if (rows.size() < 2 || rows.front().size() < 2) return std::nullopt;
  std::vector<Vec3> points;
  for (const auto& row : rows) {
    // The grid has to be rectangular, because a point is later found from nu and nv alone. A row
    // shortened by a member that is not a reference is usually caught here.
    if (row.size() != rows.front().size()) return std::nullopt;
    for (auto id : row) {
      auto p = placement::point(model, id);
      if (!p) return std::nullopt;
      // Transforming the control points transforms the whole surface, so the scale factor is not
      // used for B-splines.
      points.push_back(t.apply_point(*p));
    }
  }
  std::size_t nu = rows.size(), nv = rows.front().size();
  std::size_t pu = count_of(*du), pv = count_of(*dv);
  auto ku = knots_of(e, "UKnots", "UMultiplicities", nu, pu);
  auto kv = knots_of(e, "VKnots", "VMultiplicities", nv, pv);
  if (!ku || !kv) return std::nullopt;
  std::optional<std::vector<double>> weights;
  if (auto w = e.attr("WeightsData")) {
    std::vector<double> flat;
    for (const auto& row : access::list_members(model, *w))
      for (const auto& m : access::list_members(model, row))
        if (auto n = m.as_number()) flat.push_back(*n);
    // Weights are used only when there is exactly one per control point; otherwise the surface is
    // built without them.
    if (flat.size() == points.size()) weights = std::move(flat);
  }
  auto s = NurbsSurface::make(pu, pv, nu, nv, std::move(points), std::move(weights), std::move(*ku), std::move(*kv));
  if (!s.is_valid()) return std::nullopt;
  return s;
}

}  // namespace

// The order matters: B-splines branch off before the frame is read, because placed_frame gives
// nothing for an entity without a Position.
std::optional<Surface> surface_of_at(const StepModel& model, orvalinth_step::EntityId id, const Transform& t,
                                     double angle_scale) {
  auto s = similarity_scale(t);
  if (!s) return std::nullopt;
  auto e = model.entity(id);
  if (!e) return std::nullopt;
  std::string_view type = e->type_name();
  if (type == "IFCBSPLINESURFACEWITHKNOTS" || type == "IFCRATIONALBSPLINESURFACEWITHKNOTS") {
    auto n = bspline_surface(model, *e, t);
    if (!n) return std::nullopt;
    return Surface(std::move(*n));
  }
  auto frame = placed_frame(model, *e, t);
  if (!frame) return std::nullopt;
  if (type == "IFCPLANE") return Surface(orvalinth::nurbs::geometry::Plane{*frame});
  if (type == "IFCCYLINDRICALSURFACE") {
    auto r = e->attr_f64("Radius");
    if (!r) return std::nullopt;
    // With transform axes of length 2, a file radius of 3 becomes 6.
    return Surface(orvalinth::nurbs::geometry::Cylinder{*frame, *r * *s});
  }
  // Only the radius takes the length scale; uniform scaling leaves the half angle as it is.
  if (type == "IFCCONICALSURFACE") {
    auto r = e->attr_f64("Radius");
    auto a = e->attr_f64("SemiAngle");
    if (!r || !a) return std::nullopt;
    // SemiAngle is a plane angle in the file's unit: 30 degrees is not 30 radians.
    return Surface(orvalinth::nurbs::geometry::Cone{*frame, *r * *s, *a * angle_scale});
  }
  if (type == "IFCSPHERICALSURFACE") {
    auto r = e->attr_f64("Radius");
    if (!r) return std::nullopt;
    return Surface(orvalinth::nurbs::geometry::Sphere{*frame, *r * *s});
  }
  if (type == "IFCTOROIDALSURFACE") {
    auto a = e->attr_f64("MajorRadius"), b = e->attr_f64("MinorRadius");
    if (!a || !b) return std::nullopt;
    return Surface(orvalinth::nurbs::geometry::Torus{*frame, *a * *s, *b * *s});
  }
  return std::nullopt;
}

}  // namespace orvalinth_ifc::surface
