/*
 * Reads points, directions and placements from the STEP model and turns them into vectors and
 * transforms. The point and direction readers return nothing when the data is missing or
 * unresolved, and the functions that build transforms fill such gaps with default axes, a zero
 * origin or the identity, so they have no failure result. placement_chain uses axis_placement for
 * each level it climbs.
 */
#include "placement.hpp"

#include <cmath>

#include "access.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_ifc::placement {

namespace {

// Up to three numbers of a coordinate or ratio list; nothing when the list is missing or empty.
std::optional<Vec3> triple(const EntityRef& entity, std::string_view attribute) {
  auto v = entity.attr(attribute);
  if (!v) return std::nullopt;
  auto members = access::list_members(entity.model(), *v);
  if (members.empty()) return std::nullopt;
  double c[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < members.size(); ++i) c[i] = members[i].as_number().value_or(0.0);
  return Vec3{c[0], c[1], c[2]};
}

}  // namespace

std::optional<Vec3> point(const StepModel& model, EntityId id) {
  auto e = model.entity(id);
  if (!e) return std::nullopt;
  return triple(*e, "Coordinates");
}

std::optional<Vec3> direction_of(const StepModel& model, EntityId id) {
  auto e = model.entity(id);
  if (!e) return std::nullopt;
  auto d = triple(*e, "DirectionRatios");
  if (!d) return std::nullopt;
  double len = d->length();
  // A zero vector has no direction and would divide by zero below; the negated test refuses NaN
  // too.
  if (!(len > 1e-30)) return std::nullopt;
  return *d / len;
}

std::optional<Vec3> direction(const StepModel& model, const EntityRef& entity, std::string_view attribute) {
  auto r = access::ref_of(entity, attribute);
  if (!r) return std::nullopt;
  return direction_of(model, *r);
}

Transform axis_placement(const StepModel& model, EntityId id) {
  auto e = model.entity(id);
  if (!e) return Transform::identity();
  Vec3 origin{0, 0, 0};
  if (auto l = access::ref_of(*e, "Location"))
    if (auto p = point(model, *l)) origin = *p;
  std::string_view type = e->type_name();
  Vec3 z{0, 0, 1}, x{1, 0, 0};
  if (type == "IFCAXIS2PLACEMENT3D") {
    z = direction(model, *e, "Axis").value_or(Vec3{0, 0, 1});
    x = direction(model, *e, "RefDirection").value_or(Vec3{1, 0, 0});
  } else if (type == "IFCAXIS2PLACEMENT2D") {
    x = direction(model, *e, "RefDirection").value_or(Vec3{1, 0, 0});
  } else {
    return Transform::translation(origin);
  }
  return Transform::from_z_and_x(z, x, origin);
}

Transform placement_chain(const StepModel& model, EntityId id, std::uint32_t depth) {
  // The limit ends a PlacementRelTo cycle, which would otherwise recurse without end; past 64
  // levels the rest of the chain counts as the identity.
  if (depth >= 64) return Transform::identity();
  auto e = model.entity(id);
  if (!e || e->type_name() != "IFCLOCALPLACEMENT") return Transform::identity();
  Transform local = Transform::identity();
  if (auto r = access::ref_of(*e, "RelativePlacement")) local = axis_placement(model, *r);
  // The parent chain stands on the left of the local placement. A local shift of (1,0,0) under a
  // parent shift of (0,0,5) puts the origin at (1,0,5).
  if (auto parent = access::ref_of(*e, "PlacementRelTo"))
    return placement_chain(model, *parent, depth + 1).compose(local);
  return local;
}

Transform transformation_operator(const StepModel& model, EntityId id) {
  auto e = model.entity(id);
  if (!e) return Transform::identity();
  Vec3 origin{0, 0, 0};
  if (auto l = access::ref_of(*e, "LocalOrigin"))
    if (auto p = point(model, *l)) origin = *p;
  Vec3 x = direction(model, *e, "Axis1").value_or(Vec3{1, 0, 0});
  auto axis2 = direction(model, *e, "Axis2");
  Vec3 z{0, 0, 1};
  // Axis3 decides z when it is given; otherwise z comes from x and Axis2, with +z as the fallback
  // when those two are parallel.
  if (auto a3 = direction(model, *e, "Axis3")) {
    z = *a3;
  } else if (axis2) {
    z = x.cross(*axis2).normalized_or(Vec3{0, 0, 1});
  }
  Transform r = Transform::from_z_and_x(z, x, origin);
  // The right-handed frame's y is z x x; Axis2 on its other side makes the operator a mirror,
  // which the file means (a door hung the other way): y takes Axis2's side.
  if (axis2 && axis2->dot(r.y) < 0) r.y = -r.y;
  double s1 = 1.0;
  if (auto s = e->attr_f64("Scale")) s1 = *s;
  double s2 = s1, s3 = s1;
  if (orvalinth::eq_ignore_ascii_case(e->type_name(), "IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM")) {
    s2 = e->attr_f64("Scale2").value_or(s1);
    s3 = e->attr_f64("Scale3").value_or(s1);
  }
  // Scaling comes after the side test, since a negative Scale2 applied earlier would change the
  // sign of that dot product. With Scale 2, no Scale2 and Scale3 5, a non-uniform operator scales
  // its axes by 2, 2 and 5.
  r.x = r.x * s1;
  r.y = r.y * s2;
  r.z = r.z * s3;
  return r;
}

}  // namespace orvalinth_ifc::placement
