// Lazy per-node answers over the decoded objects: each cell is filled once, on the first
// request, by whichever thread asks.
#include <cmath>

#include "orvalinth/env.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"
#include "orvalinth_extrusion/extrusion.hpp"
#include "orvalinth_rhino3dm/reader.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm {

using detail::overloaded;
using orvalinth::Built;
using orvalinth::Mesh;
using orvalinth::NodeIndex;
using orvalinth::RationalBezier;
using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_extrusion::Extrusion;
using ExtrusionSlot = std::unique_ptr<orvalinth_extrusion::Extrusion>;
using TextSlot = std::unique_ptr<orvalinth_rhino3dm::geometry::Text>;

namespace {

// The box of the points, NaN coordinates passed over; none when nothing is left.
std::optional<Aabb> box_of(const std::vector<Vec3>& points) {
  // Starts inside out, so that the first point added sets both corners.
  Aabb box{Vec3{INFINITY, INFINITY, INFINITY}, Vec3{-INFINITY, -INFINITY, -INFINITY}};
  for (const Vec3& p : points) box.add(p);
  // An empty list leaves min at infinity and max at minus infinity, so the test fails and there is
  // no box. The negated form also rejects a NaN.
  if (!(box.min.x <= box.max.x)) return std::nullopt;
  return box;
}

// A body's meshing measures: its size, and whether it is too small or not finite to mesh.
struct Measures {
  // True until shown otherwise, so an early return means "do not mesh". The tolerance and ceiling
  // are then still 0 and must not be used.
  bool degenerate = true;
  double tolerance = 0;
  double ceiling = 0;
  double extent = 0;
};

// Shared by meshing, the triangle estimate and the GPU surfaces, so that all three work with the
// same figures for a body. The tolerance follows the quality; the ceiling uses a fixed 0.3 and
// depends on the size alone.
Measures measures(const TrimmedBrep& body, float quality) {
  Measures m;
  m.extent = body.extent();
  // The finite test is needed beside the size test, because a NaN extent is not less than 1e-9 and
  // would pass.
  if (!std::isfinite(m.extent) || m.extent < 1e-9) return m;
  m.degenerate = false;
  m.tolerance = orvalinth_brep::trimmed::curvature_tolerance(quality, m.extent);
  m.ceiling = orvalinth_brep::trimmed::edge_ceiling(0.3f, m.extent);
  return m;
}

// Read on every fill, so that a host can switch routes between meshing runs.
bool simple_route() {
  // Unset, empty and "0" mean off. Any other text turns the route on, even "false".
  const auto value = orvalinth::env_text("ORVALINTH_SIMPLE_MESH");
  return value && !value->empty() && *value != "0";
}

}  // namespace

// The parameter is empty after the move, so the number of caches is read from geometries_, which
// must therefore be initialised before caches_.
RhinoGeometry::RhinoGeometry(std::vector<std::optional<Geometry>> geometries, float quality)
    : geometries_(std::move(geometries)),
      caches_(std::make_unique<GeometryCache[]>(geometries_.size())),
      quality_(quality) {}

// Gives null both for an index past the end and for a node without geometry, so callers can treat
// the two alike. The pointer goes into geometries_ itself and is not a copy.
const Geometry* RhinoGeometry::slot(NodeIndex node) const noexcept {
  if (node >= geometries_.size() || !geometries_[node]) return nullptr;
  return &*geometries_[node];
}

// The single meshing of a B-rep, from which the mesh, edge polylines and edge curves are all
// taken, so they belong together. The cache is indexed before any range check, so callers must
// check the node first. An unfit body or another kind stores an empty answer, which is not tried
// again until the cell is reset.
const std::optional<Built>& RhinoGeometry::built(NodeIndex node) const {
  return caches_[node].built.get_or_init([&]() -> std::optional<Built> {
    const Geometry* g = slot(node);
    const auto* brep = g ? std::get_if<geometry::Brep>(g) : nullptr;
    if (!brep) return std::nullopt;
    const Measures m = measures(*brep->body, quality_);
    if (m.degenerate) return std::nullopt;
    auto meshed = orvalinth_brep::trimmed_brep::mesh_with_edges(*brep->body, simple_route(), m.tolerance, m.ceiling);
    // One total over all nodes, added to from any thread. Relaxed order is enough because no other
    // data is read on the strength of this count.
    if (meshed.refused_pieces != 0) unmeshed_.fetch_add(meshed.refused_pieces, std::memory_order_relaxed);
    Built out;
    out.mesh = std::move(meshed.mesh);
    out.edge_polylines = std::move(meshed.edge_lines);
    // Uses the mesh's tolerance. The list may come back empty, which get_edges_as_beziers handles.
    out.edge_beziers = brep->body->edge_beziers(m.tolerance);
    return out;
  });
}

// B-reps answer from the built cell and leave the mesh cell unused; stored meshes, extrusions and
// SubDs fill the mesh cell. The pointer leads into the cache, so it must not be kept across
// forget_mesh.
const Mesh* RhinoGeometry::get_mesh(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const Geometry* g = slot(node);
  if (g && std::holds_alternative<geometry::Brep>(*g)) {
    const auto& b = built(node);
    return b ? &b->mesh : nullptr;
  }
  const auto& cell = caches_[node].mesh.get_or_init([&]() -> std::optional<Mesh> {
    // A stored mesh is copied into the cell and the slot keeps the original, so the cell can be
    // filled again after forget_mesh.
    if (const auto* mesh = g ? std::get_if<Mesh>(g) : nullptr) return *mesh;
    if (const auto* e = g ? std::get_if<ExtrusionSlot>(g) : nullptr) return (*e)->mesh_curved(quality_);
    // The level of 3 is fixed; the quality setting does not affect SubDs here.
    if (const auto* net = g ? std::get_if<orvalinth_subd::ControlNet>(g) : nullptr) return net->subdivide(3);
    return std::nullopt;
  });
  return cell ? &*cell : nullptr;
}

// Answers for curve objects only. The edges of bodies come from get_edges_as_beziers.
const std::vector<RationalBezier>* RhinoGeometry::get_curves_as_beziers(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell = caches_[node].curves.get_or_init([&]() -> std::optional<std::vector<RationalBezier>> {
    const Geometry* g = slot(node);
    if (const auto* curve = g ? std::get_if<geometry::Curve>(g) : nullptr) return curve->beziers;
    return std::nullopt;
  });
  return cell ? &*cell : nullptr;
}

// Takes edges from two places: extrusions and SubDs from the first half of the display cell, which
// needs no mesh, and B-reps from their meshing.
const std::vector<RationalBezier>* RhinoGeometry::get_edges_as_beziers(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const Geometry* g = slot(node);
  if (g && (std::holds_alternative<ExtrusionSlot>(*g) || std::holds_alternative<orvalinth_subd::ControlNet>(*g))) {
    // The call fills the cell and its result is dropped; the lines below then read the cell. They
    // test first that it is filled, then that it holds an answer.
    display(node);
    const auto* cell = caches_[node].display.get();
    return cell && *cell ? &(*cell)->first : nullptr;
  }
  if (!g || !std::holds_alternative<geometry::Brep>(*g)) return nullptr;
  // This fill asks for the built cell, which is a different one. A fill must not ask for its own
  // cell, directly or through another method.
  const auto& cell = caches_[node].edges.get_or_init([&]() -> std::optional<std::vector<RationalBezier>> {
    const auto& b = built(node);
    if (!b) return std::nullopt;
    // Curves from the body are preferred. Without any, the polylines of the mesh edges are turned
    // into curves, so a meshed body still has edges to show.
    if (!b->edge_beziers.empty()) return b->edge_beziers;
    return orvalinth::beziers_from_polylines(b->edge_polylines);
  });
  return cell ? &*cell : nullptr;
}

// Extrusions have a cell of their own, filled without meshing, while B-reps reuse the polylines
// from their meshing. Other kinds, SubDs included, give null.
const std::vector<orvalinth::Polyline>* RhinoGeometry::get_edges_as_polylines(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const Geometry* g = slot(node);
  if (const auto* e = g ? std::get_if<ExtrusionSlot>(g) : nullptr) {
    const auto& cell = caches_[node].edge_polylines.get_or_init(
        [&]() -> std::optional<std::vector<orvalinth::Polyline>> { return (*e)->edges(quality_); });
    return cell ? &*cell : nullptr;
  }
  if (!g || !std::holds_alternative<geometry::Brep>(*g)) return nullptr;
  const auto& b = built(node);
  return b ? &b->edge_polylines : nullptr;
}

// Fills edge curves as the first half and isocurves as the second, in one go. Like built, it does
// no range check, so callers must. Nothing here comes from a mesh, which is why forget_mesh can
// leave this cell alone.
const std::optional<std::pair<GeometryCache::Beziers, GeometryCache::Beziers>>& RhinoGeometry::display(
    NodeIndex node) const {
  return caches_[node].display.get_or_init(
      [&]() -> std::optional<std::pair<GeometryCache::Beziers, GeometryCache::Beziers>> {
        const Geometry* g = slot(node);
        if (!g) return std::nullopt;
        if (const auto* brep = std::get_if<geometry::Brep>(g)) {
          // The tolerance is a ten-thousandth of the size but at least 1e-9: an extent of 50 gives
          // 0.005, and 1e-6 gives 1e-9. fmax also returns 1e-9 if the extent is NaN. The first
          // half stays empty because B-rep edges have their own cell.
          const double e = brep->body->extent();
          return std::pair{GeometryCache::Beziers{},
                           orvalinth_brep::isocurve::isocurve_beziers(*brep->body, 1, std::fmax(e * 1e-4, 1e-9))};
        }
        if (const auto* e = std::get_if<ExtrusionSlot>(g))
          return std::pair{(*e)->edge_curves(quality_), orvalinth::beziers_from_polylines((*e)->isocurves(1))};
        if (const auto* net = std::get_if<orvalinth_subd::ControlNet>(g)) {
          GeometryCache::Beziers wires;
          // An edge that names a vertex beyond the positions is dropped, so a damaged net still
          // shows its other wires.
          for (const auto& [a, b] : net->edges())
            if (a < net->positions.size() && b < net->positions.size())
              wires.push_back(RationalBezier::line(net->positions[a], net->positions[b]));
          return std::pair{std::move(wires), orvalinth::beziers_from_polylines(net->isocurves(2))};
        }
        return std::nullopt;
      });
}

// For a B-rep, extrusion or SubD the result is a list, possibly empty; null means that the kind
// has no isocurves at all.
const std::vector<RationalBezier>* RhinoGeometry::get_isocurves_as_beziers(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell = display(node);
  return cell ? &cell->second : nullptr;
}

// A single point is returned as a list of one, so callers handle points and clouds alike.
const std::vector<Vec3>* RhinoGeometry::get_points(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell = caches_[node].points.get_or_init([&]() -> std::optional<std::vector<Vec3>> {
    const Geometry* g = slot(node);
    if (!g) return std::nullopt;
    if (const auto* point = std::get_if<geometry::Point>(g)) return std::vector<Vec3>{point->point};
    if (const auto* cloud = std::get_if<geometry::PointCloud>(g)) return cloud->points;
    return std::nullopt;
  });
  return cell ? &*cell : nullptr;
}

// Only looks at the cells and never starts a fill. A cell filled with an empty answer, as for a
// degenerate body, does not count as meshed.
bool RhinoGeometry::is_meshed(NodeIndex node) const {
  if (node >= geometries_.size()) return false;
  const auto* b = caches_[node].built.get();
  const auto* m = caches_[node].mesh.get();
  return (b && b->has_value()) || (m && m->has_value());
}

// Drops the mesh and what hangs on it: the edges cell is derived from built, so keeping it would
// mix old edges with a new mesh. Points, curves, bounds and display curves stay. Pointers handed
// out earlier from the dropped cells must no longer be used.
void RhinoGeometry::forget_mesh(NodeIndex node) {
  if (node >= geometries_.size()) return;
  caches_[node].mesh.reset();
  caches_[node].built.reset();
  caches_[node].edges.reset();
  caches_[node].surfaces.reset();
}

// Never starts a meshing. If a mesh is already there, its real count is given, three indices to a
// triangle; otherwise a B-rep is estimated with the same measures as its meshing. An extrusion or
// SubD not yet meshed gives none, meaning unknown, not zero.
std::optional<std::uint64_t> RhinoGeometry::estimate_triangles(NodeIndex node) const {
  if (node >= geometries_.size()) return std::nullopt;
  if (const auto* cell = caches_[node].built.get(); cell && *cell) return (*cell)->mesh.indices.size() / 3;
  if (const auto* cell = caches_[node].mesh.get(); cell && *cell) return (*cell)->indices.size() / 3;
  const Geometry* g = slot(node);
  if (!g) return std::nullopt;
  if (const auto* brep = std::get_if<geometry::Brep>(g)) {
    const Measures m = measures(*brep->body, quality_);
    if (m.degenerate) return 0;
    return brep->body->estimate_triangles(m.tolerance, m.ceiling);
  }
  if (const auto* mesh = std::get_if<Mesh>(g)) return mesh->indices.size() / 3;
  return std::nullopt;
}

// A rough cost per node, worked out without meshing. An index past the end gives none, while a
// node without geometry gives 0. A stored mesh of 10,000 triangles counts as 1 + 19 = 20.
std::optional<std::uint64_t> RhinoGeometry::mesh_work(NodeIndex node) const {
  if (node >= geometries_.size()) return std::nullopt;
  const Geometry* g = slot(node);
  if (!g) return 0;
  // The faces each kind meshes, from what the object holds: a B-rep's faces (B-spline faces
  // weighed by their polynomial patches); an extrusion's walls, one per profile piece, and its
  // caps; a SubD's cage faces, each refined. A stored mesh is handed over as it is, about a face's
  // work per 512 triangles: 1 and one more per 512. Curves, points, text and references mesh
  // nothing.
  return std::visit(overloaded{[](const geometry::Brep& brep) -> std::uint64_t {
                                 return orvalinth_brep::trimmed_brep::mesh_work(*brep.body);
                               },
                               [](const Mesh& mesh) -> std::uint64_t { return 1 + mesh.indices.size() / 3 / 512; },
                               [](const ExtrusionSlot& e) -> std::uint64_t {
                                 // Without an outer profile there are no walls, and the caps are
                                 // not counted either.
                                 if (e->outer.empty()) return 0;
                                 // Four outer pieces, both caps and one hole of a single piece
                                 // make 4 + 2 + 1 = 7.
                                 std::uint64_t faces = e->outer.size() + (e->cap_start ? 1 : 0) + (e->cap_end ? 1 : 0);
                                 for (const auto& hole : e->holes) faces += hole.size();
                                 return faces;
                               },
                               [](const orvalinth_subd::ControlNet& net) -> std::uint64_t { return net.faces.size(); },
                               [](const auto&) -> std::uint64_t { return 0; }},
                    *g);
}

// Surfaces for B-reps and extrusions, kept apart from the meshes: filling this cell does not make
// a node count as meshed.
const std::vector<orvalinth::gpu_surface::GpuSurface>* RhinoGeometry::get_surfaces(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell =
      caches_[node].surfaces.get_or_init([&]() -> std::optional<std::vector<orvalinth::gpu_surface::GpuSurface>> {
        const Geometry* g = slot(node);
        if (const auto* e = g ? std::get_if<ExtrusionSlot>(g) : nullptr) {
          // An extrusion is first turned into a B-rep. That body lives only during this fill; if
          // the conversion fails, the empty answer is cached. From there on it passes the same
          // size test as a stored body.
          auto body = (*e)->to_brep(quality_);
          if (!body) return std::nullopt;
          const Measures m = measures(*body, quality_);
          if (m.degenerate) return std::nullopt;
          return orvalinth_brep_gpu::surfaces(*body, m.tolerance);
        }
        const auto* brep = g ? std::get_if<geometry::Brep>(g) : nullptr;
        if (!brep) return std::nullopt;
        const Measures m = measures(*brep->body, quality_);
        if (m.degenerate) return std::nullopt;
        return orvalinth_brep_gpu::surfaces(*brep->body, m.tolerance);
      });
  return cell ? &*cell : nullptr;
}

// slot already covers a bad index. A body without faces gives an empty handle, the same answer as
// a node that is not a B-rep.
orvalinth::BodyHandle RhinoGeometry::get_brep(NodeIndex node) const {
  const Geometry* g = slot(node);
  const auto* brep = g ? std::get_if<geometry::Brep>(g) : nullptr;
  if (!brep || brep->body->faces.empty()) return {};
  return orvalinth::BodyHandle(brep->body);
}

// Points, clouds and curves are measured from their own points, but meshes, B-reps, extrusions and
// SubDs from the mesh. Asking for their bounds can therefore start a full meshing. Text,
// references and skipped objects have no box.
const Aabb* RhinoGeometry::get_bounds(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell = caches_[node].bounds.get_or_init([&]() -> std::optional<Aabb> {
    const Geometry* g = slot(node);
    if (!g) return std::nullopt;
    return std::visit(overloaded{[&](const Mesh&) -> std::optional<Aabb> {
                                   const Mesh* mesh = get_mesh(node);
                                   return mesh ? box_of(mesh->positions) : std::nullopt;
                                 },
                                 [](const geometry::Point& p) -> std::optional<Aabb> { return box_of({p.point}); },
                                 [](const geometry::PointCloud& c) { return box_of(c.points); },
                                 [](const geometry::Curve& c) { return box_of(c.points); },
                                 [&](const geometry::Brep&) -> std::optional<Aabb> {
                                   // A degenerate body has no mesh and so no bounds. That empty
                                   // answer is cached too.
                                   const auto& b = built(node);
                                   return b ? box_of(b->mesh.positions) : std::nullopt;
                                 },
                                 [&](const ExtrusionSlot&) -> std::optional<Aabb> {
                                   const Mesh* mesh = get_mesh(node);
                                   return mesh ? box_of(mesh->positions) : std::nullopt;
                                 },
                                 [](const TextSlot&) -> std::optional<Aabb> { return std::nullopt; },
                                 [&](const orvalinth_subd::ControlNet&) -> std::optional<Aabb> {
                                   const Mesh* mesh = get_mesh(node);
                                   return mesh ? box_of(mesh->positions) : std::nullopt;
                                 },
                                 [](const geometry::InstanceRef&) -> std::optional<Aabb> { return std::nullopt; },
                                 [](const geometry::Skipped&) -> std::optional<Aabb> { return std::nullopt; }},
                      *g);
  });
  return cell ? &*cell : nullptr;
}

// The surfaces are cached but the proxy mesh is not: each call builds a new one for the given
// divisions and hands it to the caller. get_surfaces does the range check, and a mesh without
// triangles is reported as none.
std::optional<Mesh> RhinoGeometry::get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const {
  const auto* surfaces = get_surfaces(node);
  if (!surfaces) return std::nullopt;
  Mesh mesh = orvalinth::gpu_surface::proxy_mesh(*surfaces, divisions);
  if (mesh.indices.empty()) return std::nullopt;
  return mesh;
}

// Nodes without geometry, references and skipped objects all answer "brep", so this text alone
// does not show that a body exists. The views point to string literals and stay valid for the
// whole run.
std::string_view RhinoGeometry::get_generator(NodeIndex node) const {
  const Geometry* g = slot(node);
  if (!g) return "brep";
  return std::visit(overloaded{[](const Mesh&) { return std::string_view("mesh"); },
                               [](const geometry::Point&) { return std::string_view("points"); },
                               [](const geometry::PointCloud&) { return std::string_view("points"); },
                               [](const geometry::Curve&) { return std::string_view("curve"); },
                               [](const geometry::Brep&) { return std::string_view("brep"); },
                               [](const ExtrusionSlot&) { return std::string_view("extrusion"); },
                               [](const TextSlot&) { return std::string_view("text"); },
                               [](const geometry::InstanceRef&) { return std::string_view("brep"); },
                               [](const orvalinth_subd::ControlNet&) { return std::string_view("subd"); },
                               [](const geometry::Skipped&) { return std::string_view("brep"); }},
                    *g);
}

// Extrusion edges come from the display cell and can be had before any mesh exists, whereas B-rep
// edges have to wait for the meshing.
bool RhinoGeometry::has_unmeshed_edge_beziers(NodeIndex node) const {
  const Geometry* g = slot(node);
  return g && std::holds_alternative<ExtrusionSlot>(*g);
}

// Covers the bodies meshed so far, so the answer can change as more nodes are requested. Two
// refused pieces in one body and one in another give a single line that begins with 3.
std::vector<std::string> RhinoGeometry::diagnostics() const {
  const std::uint64_t n = unmeshed_.load(std::memory_order_relaxed);
  if (n == 0) return {};
  return {std::to_string(n) + ": face(s) whose boundary encloses no region were not meshed"};
}

}  // namespace orvalinth_rhino3dm
