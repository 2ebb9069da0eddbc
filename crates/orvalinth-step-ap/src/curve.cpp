#include "curve.hpp"

#include <cmath>

#include "access.hpp"

namespace orvalinth_step_ap::curve {

using orvalinth::unexpected;
using orvalinth::math::Vec3;
namespace g = orvalinth::nurbs::geometry;

namespace {

constexpr double two_pi = 6.283185307179586;

bool well_formed(const NurbsCurve& c) {
  return c.degree >= 1 && c.points.size() >= c.degree + 1 && c.weights.size() == c.points.size() &&
         c.knots.size() == c.points.size() + c.degree + 1;
}

std::optional<double> positive_finite(const EntityRef& e, std::string_view name) {
  auto v = e.attr_f64(name);
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

CurveResult unsupported(std::string what) { return Curve(g::Unsupported{std::move(what)}); }

CurveResult read_line(const EntityRef& e) {
  auto pnt = e.attr_entity("pnt");
  std::optional<Vec3> start = pnt ? primitives::coords3(*pnt, "coordinates") : std::nullopt;
  if (!start) return unexpected(std::string("line point"));
  auto vec = e.attr_entity("dir");
  if (!vec) return unexpected(std::string("line vector"));
  auto orient = vec->attr_entity("orientation");
  std::optional<Vec3> dir = orient ? primitives::direction(*orient) : std::nullopt;
  if (!dir) return unexpected(std::string("line dir"));
  double magnitude = vec->attr_f64("magnitude").value_or(1.0);
  return Curve(g::Line{*start, *start + *dir * magnitude});
}

g::Frame frame_of(const primitives::Axis2Placement& p) { return {p.origin, p.x, p.y, p.z}; }

CurveResult read_conic(const EntityRef& e, std::string_view type) {
  auto frame = conic_frame(e);
  if (!frame) return unexpected(frame.error());
  g::Frame f = frame_of(*frame);
  if (type == "CIRCLE") {
    auto r = e.attr_f64("radius");
    if (!r) return unexpected(std::string("circle radius"));
    return Curve(g::Circle{*r, {0, two_pi}, f});
  }
  if (type == "ELLIPSE") {
    auto a = e.attr_f64("semi_axis_1");
    if (!a) return unexpected(std::string("ellipse axis 1"));
    auto b = e.attr_f64("semi_axis_2");
    if (!b) return unexpected(std::string("ellipse axis 2"));
    return Curve(g::Ellipse{*a, *b, {0, two_pi}, f});
  }
  if (type == "PARABOLA") {
    auto fd = positive_finite(e, "focal_dist");
    if (!fd) return unexpected(std::string("parabola focal distance"));
    return Curve(g::Parabola{*fd, {-1, 1}, f});
  }
  auto a = positive_finite(e, "semi_axis");
  if (!a) return unexpected(std::string("hyperbola semi axis"));
  auto b = positive_finite(e, "semi_imag_axis");
  if (!b) return unexpected(std::string("hyperbola semi imaginary axis"));
  return Curve(g::Hyperbola{*a, *b, {-1, 1}, f});
}

bool is_conic(const Curve& c) {
  return std::holds_alternative<g::Circle>(c) || std::holds_alternative<g::Ellipse>(c) ||
         std::holds_alternative<g::Parabola>(c) || std::holds_alternative<g::Hyperbola>(c);
}

// Knot data that cannot form a curve: reported as the "spline knots" unsupported curve.
struct KnotTrouble {};

CurveResult read_trimmed(const StepModel& model, const EntityRef& e, unsigned depth);

CurveResult read_at(const StepModel& model, const EntityRef& e, unsigned depth) {
  // Trimmed and surface curves nest; a chain deeper than this is a hostile file.
  if (depth > 64) return unsupported("other curve");
  if (e.is_complex()) {
    auto c = bspline_curve(model, e);
    if (!c || !well_formed(*c)) return unsupported("complex curve");
    return Curve(std::move(*c));
  }
  auto type = e.type_name();
  if (type == "LINE") return read_line(e);
  if (type == "CIRCLE" || type == "ELLIPSE" || type == "PARABOLA" || type == "HYPERBOLA") return read_conic(e, type);
  if (type == "B_SPLINE_CURVE_WITH_KNOTS" || type == "RATIONAL_B_SPLINE_CURVE" || type == "UNIFORM_CURVE" ||
      type == "QUASI_UNIFORM_CURVE" || type == "BEZIER_CURVE") {
    auto c = bspline_curve(model, e);
    if (!c) {
      if (c.error() == "spline knots unsupported") return unsupported("spline knots");
      return unexpected(c.error());
    }
    return Curve(std::move(*c));
  }
  if (type == "TRIMMED_CURVE") return read_trimmed(model, e, depth);
  if (type == "SURFACE_CURVE" || type == "SEAM_CURVE" || type == "INTERSECTION_CURVE") {
    auto c3 = e.attr_entity("curve_3d");
    if (!c3) return unexpected(std::string("surface curve has no 3d curve"));
    return read_at(model, *c3, depth + 1);
  }
  if (type == "POLYLINE" || type == "PCURVE" || type == "COMPOSITE_CURVE") return unsupported(std::string(type));
  return unsupported("other curve");
}

CurveResult read_trimmed(const StepModel& model, const EntityRef& e, unsigned depth) {
  auto basis_entity = e.attr_entity("basis_curve");
  if (!basis_entity) return unexpected(std::string("trimmed basis curve"));
  auto basis = read_at(model, *basis_entity, depth + 1);
  if (!basis) return basis;
  bool same_sense = !access::stored_false(e.attr("sense_agreement"));
  return Curve(g::Trimmed(same_sense, narrow_conic(std::move(*basis), e)));
}

}  // namespace

CurveResult read(const StepModel& model, const EntityRef& entity) { return read_at(model, entity, 0); }

orvalinth::Result<primitives::Axis2Placement, std::string> conic_frame(const EntityRef& entity) {
  auto pos = entity.attr_entity("position");
  if (!pos) return unexpected(std::string("conic position"));
  auto p = primitives::Axis2Placement::read(*pos);
  if (!p) return unexpected(std::string("conic frame"));
  return *p;
}

std::optional<std::vector<double>> real_list(const EntityRef& entity, std::string_view attribute) {
  auto list = access::list_attr(entity, attribute);
  if (!list) return std::nullopt;
  std::vector<double> out;
  out.reserve(list->size());
  for (const auto& v : *list)
    if (auto n = v.as_number()) out.push_back(*n);
  return out;
}

std::optional<std::vector<std::size_t>> multiplicities(const EntityRef& entity, std::string_view attribute) {
  auto list = access::list_attr(entity, attribute);
  if (!list) return std::nullopt;
  std::vector<std::size_t> out;
  out.reserve(list->size());
  for (const auto& v : *list)
    if (auto i = v.as_int()) out.push_back(*i < 1 ? 0 : static_cast<std::size_t>(*i));
  return out;
}

std::optional<std::vector<double>> checked_knots(std::span<const double> values, std::span<const std::size_t> mults,
                                                 std::int64_t degree, std::size_t count) {
  if (degree < 1 || static_cast<std::uint64_t>(degree) >= count) return std::nullopt;
  std::uint64_t wanted = access::saturating_add(count, static_cast<std::uint64_t>(degree) + 1);
  std::uint64_t sum = 0;
  std::size_t pairs = std::min(values.size(), mults.size());
  for (std::size_t i = 0; i < pairs; ++i) sum = access::saturating_add(sum, mults[i]);
  if (sum > wanted) return std::nullopt;
  return orvalinth::nurbs::expand_knots(values.first(pairs), mults.first(pairs));
}

std::optional<std::string_view> knotless_form(const EntityRef& entity, std::span<const std::string_view> forms) {
  if (!entity.is_complex()) {
    for (auto f : forms)
      if (entity.type_name() == f) return f;
    return std::nullopt;
  }
  for (const auto& [name, params] : entity.parts())
    for (auto f : forms)
      if (name == f) return f;
  return std::nullopt;
}

std::optional<std::vector<double>> implied_knots(std::string_view form, std::int64_t p, std::size_t n) {
  if (p < 0 || static_cast<std::uint64_t>(p) + 1 > n) return std::nullopt;
  auto deg = static_cast<std::size_t>(p);
  std::vector<double> k;
  if (form == "BEZIER_CURVE" || form == "BEZIER_SURFACE") {
    k.assign(deg + 1, 0.0);
    k.insert(k.end(), deg + 1, 1.0);
  } else if (form == "UNIFORM_CURVE" || form == "UNIFORM_SURFACE") {
    for (std::size_t i = 0; i < n + deg + 1; ++i) k.push_back(-p + static_cast<double>(i));
  } else if (form == "QUASI_UNIFORM_CURVE" || form == "QUASI_UNIFORM_SURFACE") {
    k.assign(deg + 1, 0.0);
    for (std::size_t i = 1; i + deg < n; ++i) k.push_back(static_cast<double>(i));
    k.insert(k.end(), deg + 1, static_cast<double>(n - deg));
  } else {
    return std::nullopt;
  }
  return k;
}

orvalinth::Result<NurbsCurve, std::string> bspline_curve(const StepModel& model, const EntityRef& entity) {
  auto degree_v = entity.attr("degree");
  auto degree = degree_v ? degree_v->as_int() : std::nullopt;
  if (!degree) return unexpected(std::string("spline degree"));
  auto list = access::list_attr(entity, "control_points_list");
  if (!list) return unexpected(std::string("spline controls"));
  std::vector<Vec3> points;
  std::size_t refs = 0;
  for (const auto& v : *list) {
    if (v.kind() != orvalinth_step::ValueKind::ref) continue;
    ++refs;
    auto pt = access::ref_entity(model, v);
    if (!pt) continue;
    if (auto c = primitives::coords3(*pt, "coordinates")) points.push_back(*c);
  }
  if (points.size() < refs) return unexpected(std::string("spline control point"));
  auto mults = multiplicities(entity, "knot_multiplicities");
  auto values = real_list(entity, "knots");
  // The degree and the knot counts come from the file: both are checked against the control
  // points before any list is sized from them.
  if (*degree < 1 || static_cast<std::uint64_t>(*degree) >= points.size())
    return unexpected(std::string("spline knots unsupported"));
  std::vector<double> knots;
  if (mults && values) {
    auto k = checked_knots(*values, *mults, *degree, points.size());
    if (!k) return unexpected(std::string("spline knots unsupported"));
    knots = std::move(*k);
  } else {
    auto form = knotless_form(entity, curve_forms);
    auto k = form ? implied_knots(*form, *degree, points.size()) : std::nullopt;
    if (!k) return unexpected(std::string("spline knots"));
    knots = std::move(*k);
  }
  return NurbsCurve::make(static_cast<std::size_t>(*degree), std::move(points), real_list(entity, "weights_data"),
                          std::move(knots));
}

std::optional<double> parameter_trim(const EntityRef& trimmed, std::string_view name) {
  auto list = access::list_attr(trimmed, name);
  if (!list) return std::nullopt;
  const auto& model = trimmed.model();
  for (const auto& v : *list) {
    if (v.kind() != orvalinth_step::ValueKind::typed) continue;
    if (model.type_name(*v.as_sym()) != "PARAMETER_VALUE") continue;
    if (auto n = access::untyped(model, v).as_number()) return n;
  }
  return std::nullopt;
}

Curve narrow_conic(Curve basis, const EntityRef& trimmed) {
  if (!is_conic(basis)) return basis;
  auto t1 = parameter_trim(trimmed, "trim_1");
  auto t2 = parameter_trim(trimmed, "trim_2");
  if (!t1 || !t2) return basis;
  g::Range r{*t1, *t2};
  if (auto* c = std::get_if<g::Circle>(&basis)) c->range = r;
  if (auto* c = std::get_if<g::Ellipse>(&basis)) c->range = r;
  if (auto* c = std::get_if<g::Parabola>(&basis)) c->range = r;
  if (auto* c = std::get_if<g::Hyperbola>(&basis)) c->range = r;
  return basis;
}

}  // namespace orvalinth_step_ap::curve
