/*
 * Gives empty answers for edge data, diagnostics and mesh work, and builds a proxy mesh from
 * whatever surfaces get_surfaces returns for a node.
 */
#include "orvalinth/cad_geometry.hpp"

#include "orvalinth/gpu_surface.hpp"

namespace orvalinth {

bool CadGeometry::has_unmeshed_edge_beziers(NodeIndex) const { return false; }

const std::vector<std::optional<std::uint64_t>>* CadGeometry::get_edge_ids(NodeIndex) const { return nullptr; }

const EdgeColours* CadGeometry::get_edge_colours(NodeIndex) const { return nullptr; }

void CadGeometry::forget_meshes() {}

std::optional<Mesh> CadGeometry::get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const {
  const auto* surfaces = get_surfaces(node);
  if (surfaces == nullptr) return std::nullopt;
  Mesh mesh = gpu_surface::proxy_mesh(*surfaces, divisions);
  // A mesh with no indices counts as no proxy, just like a node without surfaces, so a returned
  // mesh has at least one index.
  if (mesh.indices.empty()) return std::nullopt;
  return mesh;
}

std::vector<std::string> CadGeometry::diagnostics() const { return {}; }

std::optional<std::uint64_t> CadGeometry::mesh_work(NodeIndex) const { return std::nullopt; }

}  // namespace orvalinth
