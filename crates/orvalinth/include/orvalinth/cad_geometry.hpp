#pragma once
// The per-node geometry interface every document carries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/body_handle.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth {

namespace gpu_surface {
struct GpuSurface;
}

using bezier::RationalBezier;
using mesh::Mesh;

// A node index: a position in the document's node list.
using NodeIndex = std::uint64_t;
// A polyline in model space.
using Polyline = std::vector<math::Vec3>;
// An RGBA colour, four components in [0, 1].
using Rgba = std::array<float, 4>;
// Edge colours keyed by B-rep edge id (looked up only, never iterated into output).
using EdgeColours = std::unordered_map<std::uint64_t, Rgba, IdHash>;

// The colour that stands for "no colour" in per-edge colour lists.
inline constexpr Rgba no_colour{-1.0f, -1.0f, -1.0f, -1.0f};

// Answers, node by node and only when asked, for a document's geometry.
//
// A node index at or beyond the geometry's node count gives the empty answer (nullptr, false,
// absent), never a failure. Pointer answers are views into data the geometry keeps; they stay
// valid until the node's caches are forgotten (forget_mesh, forget_meshes) or the geometry is
// dropped.
//
// Threads: every operation except forget_meshes and forget_mesh may be called from any number
// of threads at once; those two need exclusive access to the object.
class CadGeometry {
 public:
  virtual ~CadGeometry() = default;

  // 1. The node's triangle mesh.
  virtual const Mesh* get_mesh(NodeIndex node) const = 0;
  // 2. The node's free curves (wires, sketches).
  virtual const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex node) const = 0;
  // 3. The node's edges.
  virtual const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex node) const = 0;
  // 4. The node's edges as polylines.
  virtual const std::vector<Polyline>* get_edges_as_polylines(NodeIndex node) const = 0;
  // 5. Whether get_edges_as_beziers can answer for this node without meshing it.
  virtual bool has_unmeshed_edge_beziers(NodeIndex node) const;
  // 6. One optional edge id per edge of get_edges_as_beziers.
  virtual const std::vector<std::optional<std::uint64_t>>* get_edge_ids(NodeIndex node) const;
  // 7. Colours by edge id.
  virtual const EdgeColours* get_edge_colours(NodeIndex node) const;
  // 8. Display isocurves of the node's surfaces.
  virtual const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex node) const = 0;
  // 9. A point cloud.
  virtual const std::vector<math::Vec3>* get_points(NodeIndex node) const = 0;
  // 10. Drops every node's cached mesh-derived answers. Needs exclusive access.
  virtual void forget_meshes();
  // 11. The node's mesh has been built and exists (never builds).
  virtual bool is_meshed(NodeIndex node) const = 0;
  // 12. Drops the node's cached mesh-derived answers. Needs exclusive access.
  virtual void forget_mesh(NodeIndex node) = 0;
  // 13. How many triangles the node's mesh has or would have (never builds a mesh).
  virtual std::optional<std::uint64_t> estimate_triangles(NodeIndex node) const = 0;
  // 14. GPU surface descriptions of the node's faces.
  virtual const std::vector<gpu_surface::GpuSurface>* get_surfaces(NodeIndex node) const = 0;
  // 15. The node's exact body, shared; an empty handle when there is none. Exact bodies come as
  //     the very reference-counted block the reader built (BodyHandle::as).
  virtual BodyHandle get_brep(NodeIndex node) const = 0;
  // 16. The node's bounding box.
  virtual const math::Aabb* get_bounds(NodeIndex node) const = 0;
  // 17. A coarse tessellation of the node's GPU surfaces with `divisions` cells per direction
  //     and face; by default proxy_mesh over get_surfaces, absent when it has no index.
  virtual std::optional<Mesh> get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const;
  // 18. What produced the node's geometry; the view lives as long as the geometry.
  virtual std::string_view get_generator(NodeIndex node) const = 0;
  // 19. Notes about the geometry.
  virtual std::vector<std::string> diagnostics() const;
  // 20. A cheap measure of the work of meshing the node in units of a plain face, comparable
  //     between the nodes of one geometry (a STEP body: its faces, a B-spline face weighed by
  //     its polynomial patches), so that a meshing run can start the largest bodies first;
  //     none when unknown. Never meshes and never builds a body; by default none. A geometry
  //     that gives figures gives one for every node it meshes: a run starts no more threads
  //     than the figures' sum calls for (a thread per 16 units).
  virtual std::optional<std::uint64_t> mesh_work(NodeIndex node) const;
};

}  // namespace orvalinth
