#pragma once
// The standard per-node geometry: readers hand it builders, and each answer is built on first
// request, kept in a once-filled slot of its node and served from there afterwards.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth/cad_geometry.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/once.hpp"

namespace orvalinth {

// What a `built` builder yields: a mesh together with its edges.
struct Built {
  Mesh mesh;
  std::vector<Polyline> edge_polylines;
  std::vector<RationalBezier> edge_beziers;                // may be empty
  std::vector<std::optional<std::uint64_t>> edge_ids;      // one per edge; may be empty
};

// The per-node slots. Each is filled once per emptying; concurrent askers wait for the fill.
struct MeshCache {
  // What the node's builder gave (a plain mesher's mesh wrapped alone); null when it has none.
  // Nodes whose builders hand out the same Built share it: one mesh, one set of edges.
  OnceLock<std::shared_ptr<const Built>> built;
  OnceLock<std::optional<math::Aabb>> bounds;
  // Edge pieces made for this node: from the mesh's feature edges, or from the built polylines
  // when the builder gave no pieces of its own.
  OnceLock<std::optional<std::vector<RationalBezier>>> edge_beziers;
  OnceLock<std::optional<std::vector<RationalBezier>>> isocurves;
  OnceLock<std::optional<std::vector<gpu_surface::GpuSurface>>> surfaces;
};

// Builders are function objects without arguments; an empty one means "nothing for this node".
// Every builder must be callable from any thread and may run concurrently for different nodes;
// each is called at most once per node between forgets.
//
// Per-node lists are indexed by node index and may be shorter than the node count (the number
// of meshers, or of built builders for from_built); an index beyond a list's end counts as
// nothing given.
class MeshGeometry final : public CadGeometry {
 public:
  using Mesher = std::function<Mesh()>;
  using BuiltBuilder = std::function<Built()>;
  // A builder whose answer may be shared by several nodes (one body placed many times): every
  // node it answers gets the same mesh pointer. Null means nothing for this node.
  using SharedBuiltBuilder = std::function<std::shared_ptr<const Built>()>;
  using CurveBuilder = std::function<std::vector<RationalBezier>()>;
  using SurfaceBuilder = std::function<std::optional<std::vector<gpu_surface::GpuSurface>>()>;
  using Estimator = std::function<std::optional<std::uint64_t>()>;
  using BodyProvider = std::function<BodyHandle()>;
  using Curves = std::optional<std::vector<RationalBezier>>;

  // The base constructor: one node per mesher, the free curves as given.
  static MeshGeometry with_curves(std::vector<Mesher> meshers, std::vector<Curves> free_curves,
                                  std::string generator);
  // with_curves without free curves.
  static MeshGeometry make(std::vector<Mesher> meshers, std::string generator);
  // One node per built builder, no plain meshers.
  static MeshGeometry from_built(std::vector<BuiltBuilder> built, std::string generator);
  // One node per shared built builder, no plain meshers.
  static MeshGeometry from_shared_built(std::vector<SharedBuiltBuilder> built, std::string generator);

  // Each of these replaces one list and returns the geometry. with_edges refuses, as a fault, a
  // node that has both a built builder and a given edge list: the reader must pick one.
  MeshGeometry with_edges(std::vector<Curves> edges) &&;
  MeshGeometry with_isocurves(std::vector<Curves> isocurves) &&;
  MeshGeometry with_estimators(std::vector<Estimator> estimators) &&;
  // Per node, the cheap measure of its meshing work that mesh_work gives (none: unknown).
  MeshGeometry with_work(std::vector<Estimator> work) &&;
  MeshGeometry with_generators(std::vector<std::string> generators) &&;
  MeshGeometry with_free_curves(std::vector<Curves> free_curves) &&;
  MeshGeometry with_surface_builders(std::vector<SurfaceBuilder> builders) &&;
  MeshGeometry with_isocurve_builders(std::vector<CurveBuilder> builders) &&;
  MeshGeometry with_breps(std::vector<BodyProvider> providers) &&;
  // GPU surface lists the reader already has; an entry present here takes precedence over the
  // surface builders.
  MeshGeometry with_surfaces(std::vector<std::optional<std::vector<gpu_surface::GpuSurface>>> surfaces) &&;

  MeshGeometry(MeshGeometry&&) noexcept = default;
  MeshGeometry& operator=(MeshGeometry&&) noexcept = default;

  std::uint64_t node_count() const noexcept { return count_; }

  const Mesh* get_mesh(NodeIndex node) const override;
  const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex node) const override;
  const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex node) const override;
  const std::vector<Polyline>* get_edges_as_polylines(NodeIndex node) const override;
  const std::vector<std::optional<std::uint64_t>>* get_edge_ids(NodeIndex node) const override;
  const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex node) const override;
  const std::vector<math::Vec3>* get_points(NodeIndex node) const override;
  void forget_meshes() override;
  bool is_meshed(NodeIndex node) const override;
  void forget_mesh(NodeIndex node) override;
  std::optional<std::uint64_t> estimate_triangles(NodeIndex node) const override;
  std::optional<std::uint64_t> mesh_work(NodeIndex node) const override;
  const std::vector<gpu_surface::GpuSurface>* get_surfaces(NodeIndex node) const override;
  BodyHandle get_brep(NodeIndex node) const override;
  const math::Aabb* get_bounds(NodeIndex node) const override;
  std::string_view get_generator(NodeIndex node) const override;

  // The mesh fill: runs the node's builder unless the slot is filled. Node must be in range.
  // Null when the node has nothing; the mesh within may be empty (get_mesh then gives none).
  const std::shared_ptr<const Built>& built(NodeIndex node) const;
  // The node's mesh when it has triangles, else nullptr. Node must be in range.
  const Mesh* mesh(NodeIndex node) const;
  // The surfaces slot's fill: the node's surface builder, called, when there is one.
  std::optional<std::vector<gpu_surface::GpuSurface>> surfaces_of(NodeIndex node) const;

 private:
  MeshGeometry() = default;
  static void forget_slots(MeshCache& cache) noexcept;

  std::vector<Mesher> meshers_;
  std::vector<SharedBuiltBuilder> built_;
  std::unique_ptr<MeshCache[]> caches_;
  std::uint64_t count_ = 0;
  std::vector<Curves> free_curves_;
  std::vector<Curves> edges_;
  std::vector<Curves> isocurves_;
  std::vector<CurveBuilder> isocurve_builders_;
  std::vector<std::string> generators_;
  std::vector<std::optional<std::vector<gpu_surface::GpuSurface>>> surfaces_;
  std::vector<SurfaceBuilder> surface_builders_;
  std::vector<Estimator> estimators_;
  std::vector<Estimator> work_;
  std::vector<BodyProvider> breps_;
  std::string generator_;
};

}  // namespace orvalinth
