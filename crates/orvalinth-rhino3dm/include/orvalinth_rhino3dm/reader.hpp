#pragma once
// The Rhino 3dm reader: layers, groups, objects and instance definitions as a document tree,
// each object's decoded geometry answered lazily by a RhinoGeometry.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth_rhino3dm/model.hpp"

namespace orvalinth_rhino3dm {

class Rhino3dmReader final : public orvalinth::CadReader {
 public:
  explicit Rhino3dmReader(float quality = 0.5f) : quality_(quality) {}
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  std::string label() const override { return "Rhino 3DM"; }

  // The document of a read model (consumed); cannot fail.
  static orvalinth::CadDocument build(Model model, float quality);

 private:
  float quality_;
};

// One once-filled cell per answer of a node.
struct GeometryCache {
  using Beziers = std::vector<orvalinth::RationalBezier>;
  orvalinth::OnceLock<std::optional<orvalinth::math::Aabb>> bounds;
  orvalinth::OnceLock<std::optional<std::vector<orvalinth::gpu_surface::GpuSurface>>> surfaces;
  orvalinth::OnceLock<std::optional<Beziers>> curves;
  orvalinth::OnceLock<std::optional<std::vector<orvalinth::math::Vec3>>> points;
  orvalinth::OnceLock<std::optional<Beziers>> edges;  // B-rep edges
  orvalinth::OnceLock<std::optional<std::vector<orvalinth::Polyline>>> edge_polylines;  // extrusion edges
  orvalinth::OnceLock<std::optional<orvalinth::Built>> built;  // B-rep mesh with its edges
  orvalinth::OnceLock<std::optional<orvalinth::Mesh>> mesh;
  orvalinth::OnceLock<std::optional<std::pair<Beziers, Beziers>>> display;  // edges, isocurves
};

// The geometry object of a 3dm document: one optional decoded geometry per node, each answer
// computed on first request and kept. Any thread may ask; forget_mesh needs exclusive access.
class RhinoGeometry final : public orvalinth::CadGeometry {
 public:
  RhinoGeometry(std::vector<std::optional<Geometry>> geometries, float quality);

  const orvalinth::Mesh* get_mesh(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::RationalBezier>* get_curves_as_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::RationalBezier>* get_edges_as_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::Polyline>* get_edges_as_polylines(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::RationalBezier>* get_isocurves_as_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::math::Vec3>* get_points(orvalinth::NodeIndex node) const override;
  void forget_meshes() override {}
  bool is_meshed(orvalinth::NodeIndex node) const override;
  void forget_mesh(orvalinth::NodeIndex node) override;
  std::optional<std::uint64_t> estimate_triangles(orvalinth::NodeIndex node) const override;
  std::optional<std::uint64_t> mesh_work(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::gpu_surface::GpuSurface>* get_surfaces(orvalinth::NodeIndex node) const override;
  orvalinth::BodyHandle get_brep(orvalinth::NodeIndex node) const override;
  const orvalinth::math::Aabb* get_bounds(orvalinth::NodeIndex node) const override;
  std::optional<orvalinth::Mesh> get_surface_proxy_mesh(orvalinth::NodeIndex node,
                                                        std::uint64_t divisions) const override;
  std::string_view get_generator(orvalinth::NodeIndex node) const override;
  bool has_unmeshed_edge_beziers(orvalinth::NodeIndex node) const override;
  std::vector<std::string> diagnostics() const override;

 private:
  const Geometry* slot(orvalinth::NodeIndex node) const noexcept;
  const std::optional<orvalinth::Built>& built(orvalinth::NodeIndex node) const;
  const std::optional<std::pair<GeometryCache::Beziers, GeometryCache::Beziers>>& display(
      orvalinth::NodeIndex node) const;

  std::vector<std::optional<Geometry>> geometries_;
  std::unique_ptr<GeometryCache[]> caches_;
  mutable std::atomic<std::uint64_t> unmeshed_{0};  // B-rep faces the mesher left out
  float quality_;
};

}  // namespace orvalinth_rhino3dm
