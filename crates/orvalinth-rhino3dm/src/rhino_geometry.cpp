// Lazy per-node answers over the decoded objects: each cell is filled once, on the first
// request, by whichever thread asks.
#include <cmath>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_rhino3dm/reader.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm {

using detail::overloaded;
using orvalinth::Mesh;
using orvalinth::NodeIndex;
using orvalinth::RationalBezier;
using orvalinth::math::Aabb;
using orvalinth::math::Vec3;

namespace {

// The box of the points, NaN coordinates passed over; none when nothing finite is left.
std::optional<Aabb> box_of(const std::vector<Vec3>& points) {
  Aabb box{Vec3{INFINITY, INFINITY, INFINITY}, Vec3{-INFINITY, -INFINITY, -INFINITY}};
  for (const Vec3& p : points) box.add(p);
  if (!(box.min.x <= box.max.x)) return std::nullopt;
  return box;
}

}  // namespace

RhinoGeometry::RhinoGeometry(std::vector<std::optional<Geometry>> geometries, float quality)
    : geometries_(std::move(geometries)),
      caches_(std::make_unique<GeometryCache[]>(geometries_.size())),
      quality_(quality) {}

const Geometry* RhinoGeometry::slot(NodeIndex node) const noexcept {
  if (node >= geometries_.size() || !geometries_[node]) return nullptr;
  return &*geometries_[node];
}

const Mesh* RhinoGeometry::get_mesh(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell = caches_[node].mesh.get_or_init([&]() -> std::optional<Mesh> {
    const Geometry* g = slot(node);
    if (const auto* mesh = g ? std::get_if<Mesh>(g) : nullptr) return *mesh;
    return std::nullopt;
  });
  return cell ? &*cell : nullptr;
}

const std::vector<RationalBezier>* RhinoGeometry::get_curves_as_beziers(NodeIndex node) const {
  if (node >= geometries_.size()) return nullptr;
  const auto& cell = caches_[node].curves.get_or_init([&]() -> std::optional<std::vector<RationalBezier>> {
    const Geometry* g = slot(node);
    if (const auto* curve = g ? std::get_if<geometry::Curve>(g) : nullptr) return curve->beziers;
    return std::nullopt;
  });
  return cell ? &*cell : nullptr;
}

const std::vector<RationalBezier>* RhinoGeometry::get_edges_as_beziers(NodeIndex) const { return nullptr; }
const std::vector<orvalinth::Polyline>* RhinoGeometry::get_edges_as_polylines(NodeIndex) const { return nullptr; }
const std::vector<RationalBezier>* RhinoGeometry::get_isocurves_as_beziers(NodeIndex) const { return nullptr; }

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

bool RhinoGeometry::is_meshed(NodeIndex node) const {
  if (node >= geometries_.size()) return false;
  const auto* cell = caches_[node].mesh.get();
  return cell && cell->has_value();
}

void RhinoGeometry::forget_mesh(NodeIndex node) {
  if (node >= geometries_.size()) return;
  caches_[node].mesh.reset();
}

std::optional<std::uint64_t> RhinoGeometry::estimate_triangles(NodeIndex node) const {
  if (node >= geometries_.size()) return std::nullopt;
  if (const auto* cell = caches_[node].mesh.get(); cell && *cell) return (*cell)->indices.size() / 3;
  const Geometry* g = slot(node);
  if (const auto* mesh = g ? std::get_if<Mesh>(g) : nullptr) return mesh->indices.size() / 3;
  return std::nullopt;
}

const std::vector<orvalinth::gpu_surface::GpuSurface>* RhinoGeometry::get_surfaces(NodeIndex) const { return nullptr; }

orvalinth::BodyHandle RhinoGeometry::get_brep(NodeIndex) const { return {}; }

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
                                 [](const geometry::InstanceRef&) -> std::optional<Aabb> { return std::nullopt; },
                                 [](const geometry::Skipped&) -> std::optional<Aabb> { return std::nullopt; }},
                      *g);
  });
  return cell ? &*cell : nullptr;
}

std::optional<Mesh> RhinoGeometry::get_surface_proxy_mesh(NodeIndex, std::uint64_t) const { return std::nullopt; }

std::string_view RhinoGeometry::get_generator(NodeIndex node) const {
  const Geometry* g = slot(node);
  if (!g) return "brep";
  return std::visit(overloaded{[](const Mesh&) { return std::string_view("mesh"); },
                               [](const geometry::Point&) { return std::string_view("points"); },
                               [](const geometry::PointCloud&) { return std::string_view("points"); },
                               [](const geometry::Curve&) { return std::string_view("curve"); },
                               [](const geometry::InstanceRef&) { return std::string_view("brep"); },
                               [](const geometry::Skipped&) { return std::string_view("brep"); }},
                    *g);
}

}  // namespace orvalinth_rhino3dm
