/*
 * Turns profile definitions into an outer ring and hole rings in the xy plane, with exact curves
 * beside the points for circles. A conversion looks up the entity, builds the outline for its
 * type, orients the rings, and last applies the profile's Position. Parametric sections feed their
 * corners in order to a RingBuilder, which replaces a corner having a radius by an arc. Derived
 * profiles call the whole conversion again for their parent. Failures come back as fixed messages,
 * and an outline of fewer than three points is one of them.
 */
#include "profile.hpp"

#include <cmath>
#include <numbers>

#include "access.hpp"
#include "curve.hpp"
#include "placement.hpp"

namespace orvalinth_ifc::profile {

using orvalinth::math::Transform;
using orvalinth_brep::brep::PlanarLoop;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
// Derived profiles nested deeper than this (a parent chain leading back to itself) are refused.
constexpr std::uint32_t max_derived_depth = 8;

// Compares squared lengths, so 1e-20 means a distance of 1e-10 in the units of the file.
bool same_point(const Vec3& a, const Vec3& b) { return (a - b).length_squared() <= 1e-20; }

// Shoelace sum with a sign: positive for counter-clockwise rings, negative for clockwise ones. The
// 4 by 2 rectangle (-2,-1), (2,-1), (2,1), (-2,1) gives 16, twice its area of 8. The ring is
// closed by the modulo, so the first point need not be repeated.
double twice_area(const std::vector<Vec3>& ring) {
  double s = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec3& a = ring[i];
    const Vec3& b = ring[(i + 1) % ring.size()];
    s += a.x * b.y - a.y * b.x;
  }
  return s;
}

// Fewer than three segments would not enclose an area, so three is the minimum. The last point
// stops one step short of the first, as rings are kept open.
std::vector<Vec3> circle(std::uint32_t segments, double radius) {
  std::uint32_t n = std::max<std::uint32_t>(segments, 3);
  std::vector<Vec3> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    double t = two_pi * i / n;
    out.push_back({radius * std::cos(t), radius * std::sin(t), 0});
  }
  return out;
}

// The same circle as curves, kept next to the polygon for users that need it without facets.
// Whatever moves the points must move these as well.
std::vector<RationalBezier> circle_exact(double radius) {
  return orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, radius, radius, 0, two_pi);
}

RationalBezier transform_bez(const RationalBezier& b, const Transform& t) {
  RationalBezier out = b;
  for (auto& p : out.points) p = t.apply_point(p);
  return out;
}

// A missing number reads as 0. For radii this is the wanted default, since a radius of 0 makes a
// plain corner.
double num(const EntityRef& e, std::string_view name) { return e.attr_f64(name).value_or(0.0); }

// Declared ahead because shape and convert_at call each other for derived profiles.
orvalinth::Result<Profile, const char*> convert_at(const StepModel& model, EntityId id,
                                                   const geometry::ConversionSettings& settings, std::uint32_t depth);

// Builds the outline in the profile's own coordinates, centred on the origin for the parametric
// types. Winding and Position are left to convert_at, so a branch may list its points in either
// direction.
orvalinth::Result<Profile, const char*> shape(const StepModel& model, const EntityRef& e,
                                              const geometry::ConversionSettings& settings, std::uint32_t depth) {
  std::string_view type = e.type_name();
  Profile p;
  RingBuilder ring(settings.circle_segments);
  if (type == "IFCRECTANGLEPROFILEDEF" || type == "IFCRECTANGLEHOLLOWPROFILEDEF") {
    double a = num(e, "XDim") / 2, b = num(e, "YDim") / 2;
    p.outer.points = {{-a, -b, 0}, {a, -b, 0}, {a, b, 0}, {-a, b, 0}};
    if (type == "IFCRECTANGLEHOLLOWPROFILEDEF") {
      double t = num(e, "WallThickness");
      // The wall must leave an opening on both axes; otherwise the section stays solid. With XDim
      // 4, YDim 2 and a wall of 0.5 the hole has half sides 1.5 and 0.5.
      if (t > 0 && t < a && t < b) {
        double c = a - t, d = b - t;
        p.holes.push_back({{{-c, -d, 0}, {c, -d, 0}, {c, d, 0}, {-c, d, 0}}});
      }
    }
    return p;
  }
  if (type == "IFCROUNDEDRECTANGLEPROFILEDEF") {
    // Started in the middle of the bottom side so that every corner has its true neighbours.
    double a = num(e, "XDim") / 2, b = num(e, "YDim") / 2, r = num(e, "RoundingRadius");
    ring.corner(0, -b);
    ring.rounded(a, -b, r);
    ring.rounded(a, b, r);
    ring.rounded(-a, b, r);
    ring.rounded(-a, -b, r);
    p.outer.points = ring.close();
    return p;
  }
  if (type == "IFCCIRCLEPROFILEDEF" || type == "IFCCIRCLEHOLLOWPROFILEDEF") {
    double r = num(e, "Radius");
    p.outer.points = circle(settings.circle_segments, r);
    p.outer_exact = circle_exact(r);
    if (type == "IFCCIRCLEHOLLOWPROFILEDEF") {
      double t = num(e, "WallThickness");
      // A wall as thick as the radius leaves no hole, and the circle stays solid. The point ring
      // and the exact hole are added together so that their indices agree.
      if (t > 0 && t < r) {
        p.holes.push_back({circle(settings.circle_segments, r - t)});
        p.holes_exact.push_back(circle_exact(r - t));
      }
    }
    return p;
  }
  if (type == "IFCISHAPEPROFILEDEF") {
    double w = num(e, "OverallWidth") / 2, d = num(e, "OverallDepth") / 2, t = num(e, "WebThickness") / 2,
           f = num(e, "FlangeThickness"), r = num(e, "FilletRadius");
    // Counter-clockwise from the lower left. The inner flange faces lie at f - d and d - f: a
    // depth of 200 and a flange of 10 give -90 and 90. Only the four corners between web and
    // flange take the fillet radius.
    ring.corner(-w, -d);
    ring.corner(w, -d);
    ring.corner(w, f - d);
    ring.rounded(t, f - d, r);
    ring.rounded(t, d - f, r);
    ring.corner(w, d - f);
    ring.corner(w, d);
    ring.corner(-w, d);
    ring.corner(-w, d - f);
    ring.rounded(-t, d - f, r);
    ring.rounded(-t, f - d, r);
    ring.corner(-w, f - d);
    p.outer.points = ring.close();
    return p;
  }
  if (type == "IFCLSHAPEPROFILEDEF") {
    if (auto s = e.attr_f64("LegSlope"); s && *s != 0) return orvalinth::unexpected("TODO profile: an L-shape with sloped legs");
    double d = num(e, "Depth") / 2;
    // An L-shape without Width has equal legs, so Depth serves for both.
    double w = e.attr_f64("Width") ? num(e, "Width") / 2 : d;
    double t = num(e, "Thickness"), r = num(e, "FilletRadius"), er = num(e, "EdgeRadius");
    ring.corner(-w, -d);
    ring.corner(w, -d);
    // The toes of the legs take the edge radius and the inner corner the fillet radius; the outer
    // corners stay sharp.
    ring.rounded(w, t - d, er);
    ring.rounded(t - w, t - d, r);
    ring.rounded(t - w, d, er);
    ring.corner(-w, d);
    p.outer.points = ring.close();
    return p;
  }
  if (type == "IFCTSHAPEPROFILEDEF") {
    auto ws = e.attr_f64("WebSlope"), fs = e.attr_f64("FlangeSlope");
    if ((ws && *ws != 0) || (fs && *fs != 0))
      return orvalinth::unexpected("TODO profile: a T-shape with sloped web or flanges");
    double d = num(e, "Depth") / 2, w = num(e, "FlangeWidth") / 2, t = num(e, "WebThickness") / 2,
           f = num(e, "FlangeThickness"), r = num(e, "FilletRadius");
    ring.corner(-t, -d);
    ring.corner(t, -d);
    ring.rounded(t, d - f, r);
    ring.corner(w, d - f);
    ring.corner(w, d);
    ring.corner(-w, d);
    ring.corner(-w, d - f);
    ring.rounded(-t, d - f, r);
    p.outer.points = ring.close();
    return p;
  }
  if (type == "IFCUSHAPEPROFILEDEF") {
    if (auto s = e.attr_f64("FlangeSlope"); s && *s != 0)
      return orvalinth::unexpected("TODO profile: a U-shape with sloped flanges");
    double d = num(e, "Depth") / 2, w = num(e, "FlangeWidth") / 2, s = num(e, "WebThickness"),
           f = num(e, "FlangeThickness"), r = num(e, "FilletRadius"), er = num(e, "EdgeRadius");
    ring.corner(-w, -d);
    ring.corner(w, -d);
    ring.rounded(w, f - d, er);
    ring.rounded(s - w, f - d, r);
    ring.rounded(s - w, d - f, r);
    ring.rounded(w, d - f, er);
    ring.corner(w, d);
    ring.corner(-w, d);
    p.outer.points = ring.close();
    return p;
  }
  if (type == "IFCARBITRARYCLOSEDPROFILEDEF" || type == "IFCARBITRARYPROFILEDEFWITHVOIDS") {
    auto outer = access::ref_of(e, "OuterCurve");
    if (!outer) return orvalinth::unexpected("profile has no outer curve");
    auto pts = curve::curve_ring(model, *outer, settings);
    if (!pts) return orvalinth::unexpected(pts.error());
    p.outer.points = std::move(*pts);
    if (type == "IFCARBITRARYPROFILEDEFWITHVOIDS") {
      // A bad outer curve fails the profile, but an inner curve that cannot be read only loses its
      // hole.
      for (EntityId inner : access::ref_list(e, "InnerCurves")) {
        auto h = curve::points_at(model, inner, settings, 0);
        if (!h) continue;
        while (h->size() > 1 && same_point(h->back(), h->front())) h->pop_back();
        // Repeated closing points were removed above, so at least three points must remain for the
        // ring to enclose anything.
        if (h->size() > 2) p.holes.push_back({std::move(*h)});
      }
    }
    return p;
  }
  if (type == "IFCCENTERLINEPROFILEDEF") {
    auto c = access::ref_of(e, "Curve");
    if (!c) return orvalinth::unexpected("profile has no outer curve");
    double h = num(e, "Thickness") / 2;
    auto pts = curve::points_at(model, *c, settings, 0);
    if (!pts) return orvalinth::unexpected(pts.error());
    if (pts->size() < 2 || !(h > 0)) return orvalinth::unexpected("centreline profile needs a polyline and a thickness");
    const auto& q = *pts;
    // The unit vector to the left of the segment in the xy plane, or zero for a segment without
    // length, which then has no say in the sum of two neighbours.
    auto normal = [](const Vec3& a, const Vec3& b) {
      Vec3 d = b - a;
      double len = std::sqrt(d.x * d.x + d.y * d.y);
      if (!(len > 1e-30)) return Vec3{0, 0, 0};
      return Vec3{-d.y / len, d.x / len, 0};
    };
    std::vector<Vec3> offsets(q.size());
    for (std::size_t k = 0; k < q.size(); ++k) {
      if (k == 0) {
        offsets[k] = normal(q[0], q[1]) * h;
      } else if (k + 1 == q.size()) {
        offsets[k] = normal(q[k - 1], q[k]) * h;
      } else {
        Vec3 n1 = normal(q[k - 1], q[k]), n2 = normal(q[k], q[k + 1]);
        Vec3 s = n1 + n2;
        // A line that folds straight back has opposite normals that cancel; the first one is then
        // used.
        Vec3 m = s.length() > 1e-30 ? s / s.length() : n1;
        // Lengthens the mitre so both sides keep the distance h from the line. At a right-angle
        // bend n1.dot(m) is about 0.707 and the offset about 1.414 h. The lower bound avoids a
        // division by zero.
        offsets[k] = m * (h / std::max(n1.dot(m), 1e-6));
      }
    }
    auto push = [&](const Vec3& v) {
      if (p.outer.points.empty() || !same_point(p.outer.points.back(), v)) p.outer.points.push_back(v);
    };
    for (std::size_t k = 0; k < q.size(); ++k) push(q[k] + offsets[k]);
    // The left side was walked forwards, so the right side goes backwards to form one ring. For
    // (0,0) to (10,0) and a thickness of 2 this gives (0,1), (10,1), (10,-1), (0,-1).
    for (std::size_t k = q.size(); k-- > 0;) push(q[k] - offsets[k]);
    return p;
  }
  if (type == "IFCDERIVEDPROFILEDEF") {
    if (depth >= max_derived_depth) return orvalinth::unexpected("derived profiles nested too deeply");
    auto parent = access::ref_of(e, "ParentProfile");
    if (!parent) return orvalinth::unexpected("IfcDerivedProfileDef has no parent profile");
    // The parent arrives complete, with its own Position applied, before the operator acts on it.
    // The depth grows with each parent, which ends a chain that leads back to itself.
    auto base = convert_at(model, *parent, settings, depth + 1);
    if (!base) return base;
    p = std::move(*base);
    if (auto op_id = access::ref_of(e, "Operator"); op_id && model.entity(*op_id)) {
      auto op = *model.entity(*op_id);
      Vec3 origin{0, 0, 0};
      if (auto l = access::ref_of(op, "LocalOrigin"))
        if (auto pt = placement::point(model, *l)) origin = {pt->x, pt->y, 0};
      auto planar_dir = [&](std::string_view name) -> std::optional<Vec3> {
        auto d = placement::direction(model, op, name);
        if (!d) return std::nullopt;
        Vec3 v{d->x, d->y, 0};
        if (!(v.length() > 1e-30)) return std::nullopt;
        return v / v.length();
      };
      Vec3 a1 = planar_dir("Axis1").value_or(Vec3{1, 0, 0});
      // Without Axis2 the second axis is the first turned a quarter to the left: (0,1) gives
      // (-1,0). A given Axis2 is used as it stands, so an operator may mirror the profile.
      Vec3 a2 = planar_dir("Axis2").value_or(Vec3{-a1.y, a1.x, 0});
      double scale = op.attr_f64("Scale").value_or(1.0);
      // With the default axes, origin (5,0) and scale 2, the point (1,1) goes to (7,2).
      auto map = [&](const Vec3& q) { return origin + a1 * (q.x * scale) + a2 * (q.y * scale); };
      for (auto& q : p.outer.points) q = map(q);
      for (auto& h : p.holes)
        for (auto& q : h.points) q = map(q);
      for (auto& b : p.outer_exact)
        for (auto& q : b.points) q = map(q);
      for (auto& hb : p.holes_exact)
        for (auto& b : hb)
          for (auto& q : b.points) q = map(q);
    }
    return p;
  }
  if (type == "IFCZSHAPEPROFILEDEF" || type == "IFCCSHAPEPROFILEDEF")
    return orvalinth::unexpected(
        "TODO parametric steel profile: generate the section outline from its dimension attributes (flange/web "
        "thickness, fillet radii)");
  if (type == "IFCELLIPSEPROFILEDEF") return orvalinth::unexpected("TODO profile: ellipse, tessellated like a circle");
  if (type == "IFCTRAPEZIUMPROFILEDEF") return orvalinth::unexpected("TODO profile: trapezium from its four dimensions");
  if (type == "IFCCOMPOSITEPROFILEDEF") return orvalinth::unexpected("TODO profile: several profiles combined");
  return orvalinth::unexpected("unsupported profile type");
}

// The order matters: rings are counted before their winding is judged, and the winding is settled
// before Position moves them. For a derived profile this also puts right the point rings that a
// mirroring operator has turned round.
orvalinth::Result<Profile, const char*> convert_at(const StepModel& model, EntityId id,
                                                   const geometry::ConversionSettings& settings, std::uint32_t depth) {
  auto e = model.entity(id);
  if (!e) return orvalinth::unexpected("dangling reference: no such profile");
  auto p = shape(model, *e, settings, depth);
  if (!p) return p;
  if (p->outer.points.size() < 3) return orvalinth::unexpected("profile outer ring has fewer than three points");
  p->normalize_winding();
  if (auto pos = access::ref_of(*e, "Position")) {
    Transform t = placement::axis_placement(model, *pos);
    p->outer = p->outer.transformed(t);
    for (auto& h : p->holes) h = h.transformed(t);
    for (auto& b : p->outer_exact) b = transform_bez(b, t);
    for (auto& hb : p->holes_exact)
      for (auto& b : hb) b = transform_bez(b, t);
  }
  return p;
}

}  // namespace

// Afterwards the outer ring runs counter-clockwise and the holes clockwise. A ring with zero area
// is left as it is.
void Profile::normalize_winding() {
  if (twice_area(outer.points) < 0) outer = outer.reversed();
  for (auto& h : holes)
    if (twice_area(h.points) > 0) h = h.reversed();
}

// Writes one corner, as a point or as an arc tangent to both of its sides. The directions u and v
// lead from the corner to its neighbours and h is half the angle between them. For a right angle
// and radius 1, h is 45 degrees, the arc starts and ends 1 from the corner, and its centre is
// about 1.414 away on the bisector.
void RingBuilder::emit(const Corner& c, const Vec3& next) {
  const Vec3& p = c.point;
  auto append = [&](const Vec3& q) {
    if (points_.empty() || !same_point(points_.back(), q)) points_.push_back(q);
  };
  if (c.radius <= 0) {
    append(p);
    previous_ = p;
    return;
  }
  Vec3 u = (previous_ - p).normalized_or(Vec3{0, 0, 0});
  Vec3 v = (next - p).normalized_or(Vec3{0, 0, 0});
  double h = std::max(std::acos(std::clamp(u.dot(v), -1.0, 1.0)) / 2, 1e-9);
  double l = c.radius / std::tan(h);
  Vec3 m = (u + v).normalized_or(Vec3{0, 0, 0});
  // When the sides run straight through, u and v cancel and there is no bisector to put a centre
  // on, so the corner stays a point.
  if (!(l > 0) || m.length_squared() == 0) {
    append(p);
    previous_ = p;
    return;
  }
  Vec3 centre = p + m * (c.radius / std::sin(h));
  Vec3 t1 = p + u * l, t2 = p + v * l;
  Vec3 a = t1 - centre, b = t2 - centre;
  double sweep = std::acos(std::clamp(a.dot(b) / (c.radius * c.radius), -1.0, 1.0));
  // The arc cosine gives no direction. The cross product supplies it, so outward corners and
  // re-entrant ones, such as those between web and flange, both curve the right way.
  if (a.cross(b).z < 0) sweep = -sweep;
  for (std::uint32_t j = 0; j <= segments_; ++j) {
    double t = sweep * j / segments_;
    append(centre + Vec3{a.x * std::cos(t) - a.y * std::sin(t), a.x * std::sin(t) + a.y * std::cos(t), 0});
  }
  // The sharp corner is remembered and not the end of the arc, so the next corner measures its
  // direction along the original side.
  previous_ = p;
}

// A corner is held back until the next one is known, because its arc needs both neighbours. The
// first corner is written before any previous point has been set, so a ring should begin with a
// corner of radius 0.
void RingBuilder::rounded(double x, double y, double radius) {
  Corner c{{x, y, 0}, radius};
  if (!first_) first_ = c;
  if (pending_) emit(*pending_, c.point);
  pending_ = c;
}

// The last corner gets the first as its next neighbour, which closes the outline. Without this
// call it would be missing. The points are moved out, so a builder serves for one ring.
std::vector<Vec3> RingBuilder::close() {
  if (pending_ && first_) emit(*pending_, first_->point);
  pending_.reset();
  return std::move(points_);
}

orvalinth::Result<Profile, const char*> convert(const StepModel& model, EntityId id,
                                                const geometry::ConversionSettings& settings) {
  return convert_at(model, id, settings, 0);
}

}  // namespace orvalinth_ifc::profile
