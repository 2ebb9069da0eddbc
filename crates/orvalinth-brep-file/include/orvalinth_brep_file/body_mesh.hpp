#pragma once
// The lazily built geometry of nodes that hold an exact body: the body meshed with its edge
// polylines, the file's exact edge curves as Bezier pieces, display isocurves and the triangle
// estimate. Bodies are meshed in their own frame and the results placed afterwards.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvalinth/cad_geometry.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/model.hpp"

namespace orvalinth_brep_file {

// The Bezier with its four control points moved as points; the weights are kept.
orvalinth::RationalBezier moved_bezier(const orvalinth::RationalBezier& bezier,
                                       const orvalinth::math::Transform& placement);

// Notes gathered while nodes are meshed, each text once; safe to add to from several threads.
class MeshNotes {
 public:
  void add(std::string text);
  std::vector<std::string> all() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> notes_;
};

// The values a body's builders mesh with, from the body's extent.
struct MeshSettings {
  double size = 1;        // the extent, at least 1e-6; 1 when not positive and finite
  double tolerance = 0;   // chordal tolerance of quality 0.5
  double edge_ceiling = 0;  // longest triangle edge of quality 0.3
};
MeshSettings mesh_settings(const orvalinth_brep::TrimmedBrep& body);

// The exact edges of the faces under a shape, each edge once, as placed Bezier pieces: the
// edges' 3-D curves over their ranges, in the shape's frame moved by `placement`.
std::vector<orvalinth::RationalBezier> edge_beziers(const Model& model, Index shape,
                                                    const orvalinth::math::Transform& placement);

// The node's mesh: the body meshed in its own frame, placed, with its edge polylines and the
// exact edges. When faces get no triangles, `notes` gains one text naming the node.
orvalinth::Built body_mesh(const orvalinth_brep::TrimmedBrep& body, const Model& model, Index shape,
                           const MeshSettings& settings, const orvalinth::math::Transform& placement,
                           const std::string& node_name, MeshNotes& notes);

// The display isocurves of the body, placed.
std::vector<orvalinth::RationalBezier> body_isocurves(const orvalinth_brep::TrimmedBrep& body, double size,
                                                      const orvalinth::math::Transform& placement);

// A node geometry that answers everything from the inner one and adds the meshing notes to its
// diagnostics.
class NotedGeometry final : public orvalinth::CadGeometry {
 public:
  NotedGeometry(orvalinth::MeshGeometry inner, std::shared_ptr<MeshNotes> notes)
      : inner_(std::move(inner)), notes_(std::move(notes)) {}

  const orvalinth::MeshGeometry& inner() const noexcept { return inner_; }

  const orvalinth::Mesh* get_mesh(orvalinth::NodeIndex node) const override { return inner_.get_mesh(node); }
  const std::vector<orvalinth::RationalBezier>* get_curves_as_beziers(orvalinth::NodeIndex node) const override {
    return inner_.get_curves_as_beziers(node);
  }
  const std::vector<orvalinth::RationalBezier>* get_edges_as_beziers(orvalinth::NodeIndex node) const override {
    return inner_.get_edges_as_beziers(node);
  }
  const std::vector<orvalinth::Polyline>* get_edges_as_polylines(orvalinth::NodeIndex node) const override {
    return inner_.get_edges_as_polylines(node);
  }
  bool has_unmeshed_edge_beziers(orvalinth::NodeIndex node) const override {
    return inner_.has_unmeshed_edge_beziers(node);
  }
  const std::vector<std::optional<std::uint64_t>>* get_edge_ids(orvalinth::NodeIndex node) const override {
    return inner_.get_edge_ids(node);
  }
  const orvalinth::EdgeColours* get_edge_colours(orvalinth::NodeIndex node) const override {
    return inner_.get_edge_colours(node);
  }
  const std::vector<orvalinth::RationalBezier>* get_isocurves_as_beziers(orvalinth::NodeIndex node) const override {
    return inner_.get_isocurves_as_beziers(node);
  }
  const std::vector<orvalinth::math::Vec3>* get_points(orvalinth::NodeIndex node) const override {
    return inner_.get_points(node);
  }
  void forget_meshes() override { inner_.forget_meshes(); }
  bool is_meshed(orvalinth::NodeIndex node) const override { return inner_.is_meshed(node); }
  void forget_mesh(orvalinth::NodeIndex node) override { inner_.forget_mesh(node); }
  std::optional<std::uint64_t> estimate_triangles(orvalinth::NodeIndex node) const override {
    return inner_.estimate_triangles(node);
  }
  std::optional<std::uint64_t> mesh_work(orvalinth::NodeIndex node) const override { return inner_.mesh_work(node); }
  const std::vector<orvalinth::gpu_surface::GpuSurface>* get_surfaces(orvalinth::NodeIndex node) const override {
    return inner_.get_surfaces(node);
  }
  orvalinth::BodyHandle get_brep(orvalinth::NodeIndex node) const override { return inner_.get_brep(node); }
  const orvalinth::math::Aabb* get_bounds(orvalinth::NodeIndex node) const override { return inner_.get_bounds(node); }
  std::optional<orvalinth::Mesh> get_surface_proxy_mesh(orvalinth::NodeIndex node,
                                                        std::uint64_t divisions) const override {
    return inner_.get_surface_proxy_mesh(node, divisions);
  }
  std::string_view get_generator(orvalinth::NodeIndex node) const override { return inner_.get_generator(node); }
  std::vector<std::string> diagnostics() const override;

 private:
  orvalinth::MeshGeometry inner_;
  std::shared_ptr<MeshNotes> notes_;
};

}  // namespace orvalinth_brep_file
