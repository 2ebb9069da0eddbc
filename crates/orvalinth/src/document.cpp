/*
 * Answers geometry queries for a CAD document by passing them to an optional geometry object, and
 * turns metadata values into display text. When that object is absent, a query returns a null
 * pointer, false or an empty value, so callers handle "no geometry" and "nothing for this node"
 * alike. Curve polylines are made on demand by flattening Bezier curves, and edges_with_colours
 * pairs edge lines with the list from edge_colours. The free function at the end goes the other
 * way, from polylines to cubic curves.
 */
#include "orvalinth/document.hpp"

#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth {

// Lists recurse through display, so nested items print inside their own brackets, as in [1, [true,
// 2.5]]. Text is not quoted, and a Real goes through plain, so 2.0 prints as 2, just like an
// Integer of 2.
std::string Value::display() const {
  return std::visit(overloaded{[](const Text& t) { return t.text; },
                               [](const Integer& i) { return std::to_string(i.value); },
                               [](const Real& r) { return plain(r.value); },
                               [](const Bool& b) { return std::string(b.value ? "true" : "false"); },
                               [](const List& l) {
                                 std::string out = "[";
                                 for (std::size_t i = 0; i < l.items.size(); ++i) {
                                   if (i > 0) out += ", ";
                                   out += l.items[i].display();
                                 }
                                 out += "]";
                                 return out;
                               },
                               [](const Reference& r) { return r.text; }},
                    kind);
}

const Mesh* CadDocument::get_mesh(NodeIndex node) const { return geometry ? geometry->get_mesh(node) : nullptr; }

const std::vector<RationalBezier>* CadDocument::get_curves_as_beziers(NodeIndex node) const {
  return geometry ? geometry->get_curves_as_beziers(node) : nullptr;
}

const std::vector<RationalBezier>* CadDocument::get_edges_as_beziers(NodeIndex node) const {
  return geometry ? geometry->get_edges_as_beziers(node) : nullptr;
}

const std::vector<RationalBezier>* CadDocument::get_isocurves_as_beziers(NodeIndex node) const {
  return geometry ? geometry->get_isocurves_as_beziers(node) : nullptr;
}

bool CadDocument::is_meshed(NodeIndex node) const { return geometry && geometry->is_meshed(node); }

std::optional<std::uint64_t> CadDocument::estimate_triangles(NodeIndex node) const {
  return geometry ? geometry->estimate_triangles(node) : std::nullopt;
}

const std::vector<gpu_surface::GpuSurface>* CadDocument::get_surfaces(NodeIndex node) const {
  return geometry ? geometry->get_surfaces(node) : nullptr;
}

BodyHandle CadDocument::get_brep(NodeIndex node) const { return geometry ? geometry->get_brep(node) : BodyHandle{}; }

const math::Aabb* CadDocument::get_bounds(NodeIndex node) const {
  return geometry ? geometry->get_bounds(node) : nullptr;
}

std::optional<Mesh> CadDocument::get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const {
  return geometry ? geometry->get_surface_proxy_mesh(node, divisions) : std::nullopt;
}

std::vector<std::string> CadDocument::geometry_diagnostics() const {
  return geometry ? geometry->diagnostics() : std::vector<std::string>{};
}

std::vector<Polyline> CadDocument::get_curves_as_polylines(NodeIndex node) const {
  return flatten_curves(get_curves_as_beziers(node), node);
}

std::vector<Polyline> CadDocument::get_isocurves_as_polylines(NodeIndex node) const {
  return flatten_curves(get_isocurves_as_beziers(node), node);
}

// Yields one polyline per curve in the same order, so results can be matched to the curves by
// index. A null list gives an empty result.
std::vector<Polyline> CadDocument::flatten_curves(const std::vector<RationalBezier>* curves, NodeIndex node) const {
  std::vector<Polyline> out;
  if (curves == nullptr) return out;
  std::optional<double> shared;
  if (const math::Aabb* box = get_bounds(node)) {
    const double d = (box->max - box->min).length();
    // One tolerance for the whole node makes short and long curves equally fine: a box diagonal of
    // 200 gives 0.2. A zero, infinite or NaN diagonal is unusable, so those nodes fall back to a
    // tolerance per curve.
    if (d > 0 && std::isfinite(d)) shared = d * 0.001;
  }
  out.reserve(curves->size());
  for (const RationalBezier& curve : *curves) {
    double tolerance;
    if (shared) {
      tolerance = *shared;
    } else {
      double c = curve.points[0].distance(curve.points[3]);
      // NaN compares false with 1e-6 and would otherwise slip through the minimum below into
      // flatten.
      if (std::isnan(c)) c = 1e-6;
      // A thousandth of the chord, the chord taken as at least 1e-6.
      tolerance = (c < 1e-6 ? 1e-6 : c) * 0.001;
    }
    out.push_back(curve.flatten(tolerance));
  }
  return out;
}

// The result is either empty or has one entry per edge, with no_colour as filler. Of three edges
// with just the second coloured, it is {no_colour, c, no_colour}; if none has a colour, the list
// is cleared.
std::vector<Rgba> CadDocument::edge_colours(NodeIndex node) const {
  std::vector<Rgba> out;
  if (!geometry) return out;
  const EdgeColours* map = geometry->get_edge_colours(node);
  if (map == nullptr) return out;
  const auto* edges = geometry->get_edges_as_beziers(node);
  const auto* ids = geometry->get_edge_ids(node);
  // Ids and edges are matched by position, so lists of unequal length cannot be paired and yield
  // no colours.
  if (edges == nullptr || ids == nullptr || edges->size() != ids->size()) return out;
  bool any = false;
  out.reserve(ids->size());
  for (const auto& id : *ids) {
    Rgba colour = no_colour;
    if (id) {
      auto found = map->find(*id);
      if (found != map->end()) colour = found->second;
    }
    if (colour != no_colour) any = true;
    out.push_back(colour);
  }
  if (!any) out.clear();
  return out;
}

std::pair<std::vector<Polyline>, std::vector<Rgba>> CadDocument::edges_with_colours(NodeIndex node) const {
  std::vector<Polyline> lines;
  if (geometry) {
    // Ready-made polylines take precedence; the Bezier edges are flattened when there are none.
    if (const auto* polylines = geometry->get_edges_as_polylines(node)) {
      lines = *polylines;
    } else {
      lines = flatten_curves(geometry->get_edges_as_beziers(node), node);
    }
  }
  // edge_colours checks its list against the Bezier edges, so the colours can be empty while the
  // lines are not.
  return {std::move(lines), edge_colours(node)};
}

const std::vector<RationalBezier>* CadDocument::get_edges_from_surfaces_as_beziers(NodeIndex node) const {
  if (!geometry || !geometry->has_unmeshed_edge_beziers(node)) return nullptr;
  return geometry->get_edges_as_beziers(node);
}

std::vector<RationalBezier> beziers_from_polylines(std::vector<Polyline> polylines) {
  std::vector<RationalBezier> out;
  for (const Polyline& line : polylines) {
    if (line.size() < 2) continue;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const math::Vec3 a = line[i], b = line[i + 1];
      const math::Vec3 third = (b - a) / 3.0;
      // Control points at thirds of the segment with equal weights trace a straight line at
      // constant speed: from x = 0 to x = 3 they sit at 0, 1, 2 and 3. A line of four points gives
      // three curves.
      out.push_back(RationalBezier{{a, a + third, a + third * 2.0, b}, {1, 1, 1, 1}});
    }
  }
  return out;
}

}  // namespace orvalinth
