#pragma once
// Documents re-expressed in a caller's axis and unit convention.
//
// `apply_convention` rewrites node transforms once and wraps the document's geometry in
// `Converted`, which asks the wrapped geometry and converts meshes, curves, points and boxes on
// the way out, keeping each converted answer per node. GPU surfaces and exact bodies pass
// through unconverted: a caller that uses them applies `Convention::matrix` itself.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvalinth/cad_geometry.hpp"
#include "orvalinth/convention.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/error.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth::converted {

// Positions to (A·p)·s, normals to A·n (not scaled or re-normalised), uvs scaled by s when the
// mesh's world_uvs flag is set; when the convention `rewinds`, every complete triangle gets its
// second and third index swapped (a trailing incomplete triple is left as it is).
Mesh convert_mesh(const Convention& convention, const Mesh& mesh, double s);
// The four control points to (A·p)·s; the weights are kept.
RationalBezier convert_bezier(const Convention& convention, const RationalBezier& bezier, double s);
// Both corners to (A·p)·s, then their component-wise minimum and maximum (NaN passed over).
math::Aabb convert_bounds(const Convention& convention, const math::Aabb& box, double s);

// Converted answers of one node. Boxed, so its address stays fixed while it exists.
struct NodeCache {
  OnceLock<std::optional<Mesh>> mesh;
  OnceLock<std::optional<std::vector<RationalBezier>>> curves;
  OnceLock<std::optional<std::vector<RationalBezier>>> edges;
  OnceLock<std::optional<std::vector<RationalBezier>>> isocurves;
  OnceLock<std::optional<std::vector<Polyline>>> edge_polylines;
  OnceLock<std::optional<std::vector<math::Vec3>>> points;
  OnceLock<std::optional<math::Aabb>> bounds;
};

// A geometry seen through a convention. The lock is held only to find or insert a node's cache,
// never while converting or while the inner geometry builds; slots of different nodes fill in
// parallel. A node gets a cache only once the inner geometry has an answer for it, so asking
// about nodes that have nothing (or do not exist) costs no memory.
class Converted final : public CadGeometry {
 public:
  Converted(std::unique_ptr<CadGeometry> inner, double scale, Convention convention);

  // The node's cache, created empty when missing.
  NodeCache& node_cache(NodeIndex node) const;

  const CadGeometry& inner() const noexcept { return *inner_; }
  double scale() const noexcept { return scale_; }
  const Convention& convention() const noexcept { return convention_; }

  const Mesh* get_mesh(NodeIndex node) const override;
  const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex node) const override;
  const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex node) const override;
  const std::vector<Polyline>* get_edges_as_polylines(NodeIndex node) const override;
  bool has_unmeshed_edge_beziers(NodeIndex node) const override;
  const std::vector<std::optional<std::uint64_t>>* get_edge_ids(NodeIndex node) const override;
  const EdgeColours* get_edge_colours(NodeIndex node) const override;
  const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex node) const override;
  const std::vector<math::Vec3>* get_points(NodeIndex node) const override;
  // Drops every node's cache (bounds included), then asks the inner geometry to forget.
  void forget_meshes() override;
  bool is_meshed(NodeIndex node) const override;
  // Drops the node's cache (bounds included), then asks the inner geometry to forget the node.
  void forget_mesh(NodeIndex node) override;
  std::optional<std::uint64_t> estimate_triangles(NodeIndex node) const override;
  std::optional<std::uint64_t> mesh_work(NodeIndex node) const override;
  const std::vector<gpu_surface::GpuSurface>* get_surfaces(NodeIndex node) const override;
  BodyHandle get_brep(NodeIndex node) const override;
  const math::Aabb* get_bounds(NodeIndex node) const override;
  // Converted on every call, not cached.
  std::optional<Mesh> get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const override;
  std::string_view get_generator(NodeIndex node) const override;
  std::vector<std::string> diagnostics() const override;

 private:
  NodeCache* find(NodeIndex node) const;
  template <class T, class Source, class Convert>
  const T* answer(NodeIndex node, OnceLock<std::optional<T>> NodeCache::*slot, Source source,
                  Convert convert) const;

  mutable std::mutex lock_;
  mutable std::unordered_map<NodeIndex, std::unique_ptr<NodeCache>> cache_;
  std::unique_ptr<CadGeometry> inner_;
  double scale_;
  Convention convention_;
};

}  // namespace orvalinth::converted

namespace orvalinth {

// Re-expresses a document in the convention: returned unchanged for axes X, Y, Z with file
// units kept; otherwise every node transform becomes A·R·Aᵀ with origin s·(A·o) and the
// geometry is wrapped in Converted. Fails with InvalidConvention (the document dropped) when
// units are converted and the document's metres_per_unit is not positive and finite.
Result<CadDocument, CadError> apply_convention(CadDocument document, const Convention& convention);

}  // namespace orvalinth
