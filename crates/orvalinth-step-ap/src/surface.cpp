/*
 * Turns a STEP surface entity into an exact surface with a transform applied, or into an answer
 * saying why there is none. Both public readers go through read_with, which picks a builder by the
 * entity's type name: elementary surfaces need a frame and scalars, swept ones a profile curve,
 * and B-splines a control net and knots. Each builder applies the transform while it builds, so
 * callers must not apply it to the result again. A cone's half angle is first stored as the file
 * states it, and read_at then converts it with the unit found in the model.
 */
#include "surface.hpp"

#include <cmath>

#include "access.hpp"
#include "curve.hpp"
#include "orvalinth_brep/transform.hpp"
#include "primitives.hpp"
#include "units.hpp"

namespace orvalinth_step_ap::surface {

namespace g = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;

namespace {

constexpr double two_pi = 6.283185307179586;

// Checks the sizes that tie a B-spline surface's arrays together, for use before its data is
// wrapped as an exact surface. In each direction the knots must number count + degree + 1, so
// degree 3 with 4 control points needs 8. The weights must match the points one for one, so an
// empty weight list fails here.
bool consistent(const NurbsSurface& s) {
  return s.degree_u >= 1 && s.degree_v >= 1 && s.count_u >= s.degree_u + 1 && s.count_v >= s.degree_v + 1 &&
         s.points.size() == s.count_u * s.count_v && s.weights.size() == s.points.size() &&
         s.knots_u.size() == s.count_u + s.degree_u + 1 && s.knots_v.size() == s.count_v + s.degree_v + 1;
}

Surface err(std::string what) { return {Error{std::move(what)}}; }

// A missing position and an unreadable one both give nothing, which the caller reports as one
// position error.
std::optional<Frame> placed_frame(const EntityRef& e, const Transform& t) {
  auto pos = e.attr_entity("position");
  if (!pos) return std::nullopt;
  auto p = primitives::Axis2Placement::read(*pos);
  if (!p) return std::nullopt;
  return frame_of(Frame{p->origin, p->x, p->y, p->z}, t);
}

// Expects one of the type names read_with sends here. A name that matches none of the first four
// is read as a torus, which is how TOROIDAL_SURFACE and DEGENERATE_TOROIDAL_SURFACE share one
// path. The short word also begins the error text, as in "cylinder radius".
Surface elementary(const EntityRef& e, std::string_view type, const Transform& t) {
  std::string_view word = type == "PLANE"                  ? "plane"
                          : type == "CYLINDRICAL_SURFACE" ? "cylinder"
                          : type == "CONICAL_SURFACE"     ? "cone"
                          : type == "SPHERICAL_SURFACE"   ? "sphere"
                                                          : "torus";
  auto frame = placed_frame(e, t);
  if (!frame) return err(std::string(word) + " position");
  if (word == "plane") return {Exact(g::Plane{*frame})};
  if (word == "torus") {
    auto major = e.attr_f64("major_radius");
    if (!major) return err("torus major");
    auto minor = e.attr_f64("minor_radius");
    if (!minor) return err("torus minor");
    return {Exact(g::Torus{*frame, *major, *minor})};
  }
  auto radius = e.attr_f64("radius");
  if (!radius) return err(std::string(word) + " radius");
  if (word == "cylinder") return {Exact(g::Cylinder{*frame, *radius})};
  if (word == "sphere") return {Exact(g::Sphere{*frame, *radius})};
  // Only a cone is left at this point.
  auto angle = e.attr_f64("semi_angle");
  if (!angle) return err("cone angle");
  return {Exact(g::Cone{*frame, *radius, *angle})};
}

// Takes the curve over and returns it mapped by the transform. An identity transform hands it back
// untouched; otherwise nothing comes back when the curve cannot be transformed, and both sweeps
// turn that into Refused.
std::optional<Curve> placed_curve(Curve c, const Transform& t) {
  if (t == Transform::identity()) return c;
  auto moved = orvalinth_brep::transform::transformed_curve(std::move(c), t);
  if (!moved) return std::nullopt;
  return std::move(*moved);
}

Surface revolution(const EntityRef& e, const Transform& t) {
  auto profile = swept_profile(e.model(), e);
  if (!profile) return {Refused{"SURFACE_OF_REVOLUTION"}};
  auto axis = e.attr_entity("axis_position");
  if (!axis) return err("revolution axis_position");
  auto loc = axis->attr_entity("location");
  auto origin = loc ? primitives::coords3(*loc, "coordinates") : std::nullopt;
  if (!origin) return err("revolution origin");
  auto dir_entity = axis->attr_entity("axis");
  // A missing or unreadable axis direction falls back to +Z, whereas a missing origin is an error.
  Vec3 dir = (dir_entity ? primitives::direction(*dir_entity) : std::nullopt).value_or(Vec3{0, 0, 1});
  // The domain has to be read before the next line moves the profile away.
  auto domain = profile->domain();
  auto moved = placed_curve(std::move(*profile), t);
  if (!moved) return {Refused{"SURFACE_OF_REVOLUTION"}};
  // The two angular ranges are equal, each one full turn from 0 to two_pi.
  return {Exact(g::Revolution{std::move(*moved), t.apply_point(*origin), t.apply_vector(dir), domain, {0, two_pi},
                              {0, two_pi}, false})};
}

Surface extrusion(const EntityRef& e, const Transform& t) {
  auto profile = swept_profile(e.model(), e);
  if (!profile) return {Refused{"SURFACE_OF_LINEAR_EXTRUSION"}};
  auto vec = e.attr_entity("extrusion_axis");
  if (!vec) return err("extrusion_axis");
  auto orient = vec->attr_entity("orientation");
  auto dir = orient ? primitives::direction(*orient) : std::nullopt;
  if (!dir) return err("extrusion direction");
  // The sweep vector is direction times magnitude, with an absent magnitude counted as 1:
  // direction (0, 0, 1) with magnitude 5 gives (0, 0, 5) before the transform.
  double magnitude = vec->attr_f64("magnitude").value_or(1.0);
  auto moved = placed_curve(std::move(*profile), t);
  if (!moved) return {Refused{"SURFACE_OF_LINEAR_EXTRUSION"}};
  return {Exact(g::Extrusion{std::move(*moved), t.apply_vector(*dir * magnitude)})};
}

Surface read_with(const EntityRef& e, const Transform& t) {
  // A complex instance is tried only as a B-spline, so a failure may just mean another kind and
  // the answer is Unsupported. The same failure under a plain B-spline type name is Refused, since
  // the kind is known there.
  if (e.is_complex()) {
    auto s = bspline_surface(e, t);
    if (!s || !consistent(*s)) return {Unsupported{"complex surface"}};
    return {Exact(std::move(*s))};
  }
  auto type = e.type_name();
  if (type == "PLANE" || type == "CYLINDRICAL_SURFACE" || type == "CONICAL_SURFACE" || type == "SPHERICAL_SURFACE" ||
      type == "TOROIDAL_SURFACE" || type == "DEGENERATE_TOROIDAL_SURFACE")
    return elementary(e, type, t);
  if (type == "B_SPLINE_SURFACE_WITH_KNOTS" || type == "B_SPLINE_SURFACE" || type == "RATIONAL_B_SPLINE_SURFACE" ||
      type == "UNIFORM_SURFACE" || type == "QUASI_UNIFORM_SURFACE" || type == "BEZIER_SURFACE") {
    auto s = bspline_surface(e, t);
    if (!s || !consistent(*s)) return {Refused{"B_SPLINE_SURFACE"}};
    return {Exact(std::move(*s))};
  }
  if (type == "SURFACE_OF_REVOLUTION") return revolution(e, t);
  if (type == "SURFACE_OF_LINEAR_EXTRUSION") return extrusion(e, t);
  if (type == "OFFSET_SURFACE" || type == "CURVE_BOUNDED_SURFACE" || type == "RECTANGULAR_TRIMMED_SURFACE")
    return {Unsupported{std::string(type)}};
  return {Unsupported{"other surface"}};
}

}  // namespace

// The view points into the string held by this Surface, so it must not outlive the object or a
// change of its value. An exact surface gives an empty view.
std::string_view Surface::why() const noexcept {
  if (auto* r = std::get_if<Refused>(&value)) return r->what;
  if (auto* u = std::get_if<Unsupported>(&value)) return u->what;
  if (auto* e = std::get_if<Error>(&value)) return e->what;
  return {};
}

Surface Surface::read_placed(const EntityRef& entity, const Transform& placement) {
  return read_with(entity, placement);
}

Surface Surface::read_at(const StepModel& model, const EntityRef& entity, const Transform& placement) {
  Surface s = read_with(entity, placement);
  // Surfaces other than cones pass through unchanged. With a degree unit the factor is about
  // 0.0174533, and a semi-angle of 45 becomes about 0.785398. A factor within 1e-12 of 1 is
  // skipped, which keeps a radian value exactly as read.
  if (auto* exact = std::get_if<Exact>(&s.value)) {
    if (auto* cone = std::get_if<g::Cone>(exact)) {
      double f = units::radians_per_unit(model);
      if (std::abs(f - 1.0) > 1e-12) cone->half_angle *= f;
    }
  }
  return s;
}

Frame frame_of(const Frame& frame, const Transform& t) {
  return {t.apply_point(frame.origin), t.apply_vector(frame.x), t.apply_vector(frame.y), t.apply_vector(frame.z)};
}

std::optional<Curve> swept_profile(const StepModel& model, const EntityRef& entity) {
  auto swept = entity.attr_entity("swept_curve");
  if (!swept) return std::nullopt;
  auto c = curve::read(model, *swept);
  // An unsupported curve counts as no profile, so neither sweep can wrap one in an exact surface.
  if (!c || std::holds_alternative<g::Unsupported>(*c)) return std::nullopt;
  return std::move(*c);
}

std::optional<std::vector<double>> surface_knots(const EntityRef& entity, std::string_view knots,
                                                 std::string_view mults, std::int64_t degree, std::size_t count) {
  // A direction needs more control points than its degree, so degree 3 takes at least 4. The sign
  // is tested first because the cast would turn a negative degree into a huge number.
  if (degree < 1 || static_cast<std::uint64_t>(degree) >= count) return std::nullopt;
  auto values = curve::real_list(entity, knots);
  auto m = curve::multiplicities(entity, mults);
  // Stated knots win when both lists read, and the answer of their check is final. If either list
  // is missing, the entity's form has to imply the knots, otherwise there are none.
  if (values && m) return curve::checked_knots(*values, *m, degree, count);
  auto form = curve::knotless_form(entity, curve::surface_forms);
  if (!form) return std::nullopt;
  return curve::implied_knots(*form, degree, count);
}

std::optional<NurbsSurface> bspline_surface(const EntityRef& entity, const Transform& placement) {
  const auto& model = entity.model();
  auto du_v = entity.attr("u_degree");
  auto dv_v = entity.attr("v_degree");
  auto du = du_v ? du_v->as_int() : std::nullopt;
  auto dv = dv_v ? dv_v->as_int() : std::nullopt;
  if (!du || !dv) return std::nullopt;
  auto rows = access::list_attr(entity, "control_points_list");
  if (!rows || rows->empty()) return std::nullopt;
  std::vector<Vec3> points;
  std::size_t row_len = 0;
  // Rows run along u and cells along v, so v varies fastest in the stored points: with 4 cells per
  // row, point (i, j) sits at 4i + j. The first row fixes the length, and a row of another length
  // rejects the surface, since it would shift every later point.
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    if (row.kind() != orvalinth_step::ValueKind::list) return std::nullopt;
    auto cells = model.values(*row.as_span());
    if (i == 0) {
      if (cells.empty()) return std::nullopt;
      row_len = cells.size();
    } else if (cells.size() != row_len) {
      return std::nullopt;
    }
    for (const auto& cell : cells) {
      auto pt = access::ref_entity(model, cell);
      auto c = pt ? primitives::coords3(*pt, "coordinates") : std::nullopt;
      if (!c) return std::nullopt;
      points.push_back(placement.apply_point(*c));
    }
  }
  std::optional<std::vector<double>> weights;
  // Weights are flattened in the same order as the points. A row that is not a list, or a cell
  // that is not a number, drops the whole set, and the surface goes on as one without weights.
  if (auto wrows = access::list_attr(entity, "weights_data")) {
    std::vector<double> w;
    bool ok = true;
    for (const auto& row : *wrows) {
      if (row.kind() != orvalinth_step::ValueKind::list) {
        ok = false;
        break;
      }
      for (const auto& cell : model.values(*row.as_span())) {
        auto n = cell.as_number();
        if (!n) {
          ok = false;
          break;
        }
        w.push_back(*n);
      }
      if (!ok) break;
    }
    if (ok) weights = std::move(w);
  }
  auto ku = surface_knots(entity, "u_knots", "u_multiplicities", *du, rows->size());
  auto kv = surface_knots(entity, "v_knots", "v_multiplicities", *dv, row_len);
  if (!ku || !kv) return std::nullopt;
  return NurbsSurface::make(static_cast<std::size_t>(*du), static_cast<std::size_t>(*dv), rows->size(), row_len,
                            std::move(points), std::move(weights), std::move(*ku), std::move(*kv));
}

}  // namespace orvalinth_step_ap::surface
