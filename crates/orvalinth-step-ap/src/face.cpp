/*
 * Turns STEP face boundaries into runs, each holding ordered points and, where known, their curve.
 * Edges are sampled between their two vertices, while boundary segments take their extent from the
 * trims, first as parameters, then as points, and from the curve's whole domain when neither can
 * be read. Both trim readers first look for the trimmed curve beneath any surface curves. A failed
 * edge reports a text, but a boundary segment that cannot be read is dropped and the others are
 * kept.
 */
#include "face.hpp"

#include <algorithm>
#include <cmath>

#include "access.hpp"
#include "curve.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/text.hpp"
#include "primitives.hpp"
#include "units.hpp"

namespace orvalinth_step_ap::face {

namespace g = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth_step::ValueKind;

namespace {

std::optional<Vec3> vertex_point(const EntityRef& edge, std::string_view attribute) {
  auto vertex = edge.attr_entity(attribute);
  if (!vertex) return std::nullopt;
  auto point = vertex->attr_entity("vertex_geometry");
  if (!point) return std::nullopt;
  return primitives::coords3(*point, "coordinates");
}

const Curve& basis_of(const Curve& c) { return c.untrimmed(); }

// A typed value counts only when its type is PARAMETER_VALUE; the kind is tested first because the
// symbol is dereferenced right after.
std::optional<double> trim_number(const StepModel& model, const orvalinth_step::Value& v) {
  if (auto n = v.as_number()) return n;
  if (v.kind() == ValueKind::typed && model.type_name(*v.as_sym()) == "PARAMETER_VALUE")
    return access::untyped(model, v).as_number();
  return std::nullopt;
}

}  // namespace

std::optional<Resolved> resolve(const StepModel& model, EntityId face) {
  auto e = model.entity(face);
  if (!e) return std::nullopt;
  bool reversed = false;
  for (int examined = 0; examined < 8; ++examined) {
    if (e->type_name() != "ORIENTED_FACE") return Resolved{*e, reversed};
    // The eighth instance may only be the face itself; if it is still a wrapper, the walk gives
    // up, which also ends wrappers that contain each other.
    if (examined == 7) return std::nullopt;
    // Each false flag flips the result, so two of them cancel out.
    if (access::stored_false(e->attr("orientation"))) reversed = !reversed;
    auto inner = e->attr_entity("face_element");
    if (!inner) return std::nullopt;
    e = inner;
  }
  return std::nullopt;
}

orvalinth::Result<Run, std::string> sample_edge(const StepModel& model, const EntityRef& oriented_edge,
                                                const Curve* read) {
  auto edge = oriented_edge.attr_entity("edge_element");
  if (!edge) return unexpected(std::string("oriented edge has no element"));
  // Two separate senses are read here: the oriented edge's flag swaps the end points, while the
  // edge's own flag tells whether it runs against its curve.
  bool forward = !access::stored_false(oriented_edge.attr("orientation"));
  bool opposite = access::stored_false(edge->attr("same_sense"));
  auto start = vertex_point(*edge, "edge_start");
  auto end = vertex_point(*edge, "edge_end");
  if (!start || !end) return unexpected(std::string("edge vertex"));
  Vec3 from = forward ? *start : *end;
  Vec3 to = forward ? *end : *start;
  // Tested before the return for edges without geometry, so the plain two-point run is covered as
  // well.
  if (!from.is_finite() || !to.is_finite()) return unexpected(std::string(not_finite));
  auto geom = edge->attr_entity("edge_geometry");
  if (!geom) return Run{{from, to}, std::nullopt};
  std::optional<Curve> known;
  if (read != nullptr) {
    // Works on a copy, since the range may be narrowed below and the caller's curve must stay as
    // it was.
    known = *read;
  } else {
    auto c = curve::read(model, *geom);
    if (!c) return unexpected(c.error());
    known = std::move(*c);
  }
  // Sampling between points on a curve that is not finite could not give a finite point.
  if (!g::is_finite(*known)) return unexpected(std::string(not_finite));
  Curve curve = std::move(*known);
  // These curves are open, so their range is cut to the part between the vertices. The range is
  // stored low to high whatever the walking direction: parameters 3 and then -1 give -1 to 3.
  // Equal or unreadable parameters leave the range as read.
  if (std::holds_alternative<g::Parabola>(curve) || std::holds_alternative<g::Hyperbola>(curve)) {
    auto a = curve.param_of(from);
    auto b = curve.param_of(to);
    if (a && b && std::isfinite(*a) && std::isfinite(*b) && *a != *b) {
      g::Range r{std::min(*a, *b), std::max(*a, *b)};
      if (auto* p = std::get_if<g::Parabola>(&curve)) p->range = r;
      if (auto* h = std::get_if<g::Hyperbola>(&curve)) h->range = r;
    }
  }
  // The walk follows the curve when the two senses agree. With both flags false, forward is false
  // and opposite is true, so the result is true; with only one flag false, the points are taken
  // against the curve.
  bool along = forward != opposite;
  auto points = curve.sample_between(from, to, along);
  return Run{std::move(points), std::move(curve)};
}

// Skipped segments leave no mark in the result, so a caller cannot assume one run per segment or
// that neighbouring runs meet.
std::vector<Run> boundary_runs(const StepModel& model, const EntityRef& boundary) {
  std::vector<Run> out;
  auto segments = access::list_attr(boundary, "segments");
  if (!segments) return out;
  double factor = units::radians_per_unit(model);
  for (const auto& v : *segments) {
    auto seg = access::ref_entity(model, v);
    if (!seg) continue;
    auto parent = seg->attr_entity("parent_curve");
    if (!parent) continue;
    auto c = curve::read(model, *parent);
    if (!c) continue;
    std::vector<Vec3> points;
    if (auto range = stated_range(model, *parent, *c, factor)) {
      points = c->between(range->first, range->second);
    } else if (auto pts = point_range(model, *parent)) {
      points = c->sample_between(pts->first, pts->second, true);
    } else {
      auto d = c->domain();
      points = c->between(d.first, d.second);
    }
    if (points.size() < 2) continue;
    // Only the points are turned round; the curve keeps its own direction, so walking order must
    // be taken from the points.
    if (access::stored_false(seg->attr("same_sense"))) std::reverse(points.begin(), points.end());
    out.push_back({std::move(points), std::move(*c)});
  }
  return out;
}

// Any other kind of curve ends the search at once with nothing, as does a surface curve without a
// 3-D curve.
std::optional<EntityRef> trimmed_curve(const EntityRef& curve) {
  std::optional<EntityRef> e = curve;
  // Surface curves may nest; a chain longer than this is a hostile file.
  for (int step = 0; step < 64 && e; ++step) {
    auto type = e->type_name();
    if (orvalinth::eq_ignore_ascii_case(type, "TRIMMED_CURVE")) return e;
    if (!orvalinth::eq_ignore_ascii_case(type, "SURFACE_CURVE") && !orvalinth::eq_ignore_ascii_case(type, "SEAM_CURVE") &&
        !orvalinth::eq_ignore_ascii_case(type, "INTERSECTION_CURVE"))
      return std::nullopt;
    e = e->attr_entity("curve_3d");
  }
  return std::nullopt;
}

std::optional<double> parameter_range(const EntityRef& trimmed, std::string_view trim) {
  auto v = trimmed.attr(trim);
  if (!v) return std::nullopt;
  const auto& model = trimmed.model();
  if (v->kind() == ValueKind::list) {
    // Elements that are not parameters, such as a reference to a point, are passed over, so a list
    // holding a point and then PARAMETER_VALUE(0.5) gives 0.5.
    for (const auto& el : model.values(*v->as_span()))
      if (auto n = trim_number(model, el)) return n;
    return std::nullopt;
  }
  return trim_number(model, *v);
}

std::optional<std::pair<double, double>> stated_range(const StepModel&, const EntityRef& curve_entity,
                                                      const Curve& curve, double angle_factor) {
  const Curve& basis = basis_of(curve);
  // The basis is tested because a trimmed circle is not itself a circle here. Only circle and
  // ellipse parameters are angles; scaling those of a line or spline would move its ends.
  double f = (std::holds_alternative<g::Circle>(basis) || std::holds_alternative<g::Ellipse>(basis)) ? angle_factor : 1.0;
  auto tc = trimmed_curve(curve_entity);
  if (!tc) return std::nullopt;
  auto t1 = parameter_range(*tc, "trim_1");
  auto t2 = parameter_range(*tc, "trim_2");
  if (!t1 || !t2) return std::nullopt;
  // The pair may run downwards: with degrees as the unit, trims 0 and 90 give about 1.571 and 0
  // here, and 0 and 1.571 when the sense agrees.
  if (access::stored_false(tc->attr("sense_agreement"))) return std::pair{*t2 * f, *t1 * f};
  return std::pair{*t1 * f, *t2 * f};
}

// Both trims must yield a point, otherwise nothing is returned and the caller falls back to the
// whole domain. The pair stays in trim order.
std::optional<std::pair<Vec3, Vec3>> point_range(const StepModel& model, const EntityRef& curve_entity) {
  auto tc = trimmed_curve(curve_entity);
  if (!tc) return std::nullopt;
  auto point_of = [&](std::string_view trim) -> std::optional<Vec3> {
    auto list = access::list_attr(*tc, trim);
    if (!list) return std::nullopt;
    for (const auto& v : *list) {
      // Parameter values may share the list with the point, so only references are followed, and
      // the first one with readable coordinates is taken.
      if (v.kind() != ValueKind::ref) continue;
      auto e = access::ref_entity(model, v);
      if (!e) continue;
      if (auto p = primitives::coords3(*e, "coordinates")) return p;
    }
    return std::nullopt;
  };
  auto p1 = point_of("trim_1");
  auto p2 = point_of("trim_2");
  if (!p1 || !p2) return std::nullopt;
  return std::pair{*p1, *p2};
}

}  // namespace orvalinth_step_ap::face
