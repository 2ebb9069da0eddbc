/*
 * Meshes a body through one call to the face mesher, handing tolerance and edge_ceiling on
 * unchanged and keeping only the mesh from what it returns.
 */
#include "orvalinth_brep/body_mesh.hpp"

#include <utility>

#include "orvalinth_brep/mesher.hpp"

namespace orvalinth_brep {

orvalinth::mesh::Mesh mesh(const TrimmedBrep& body, double tolerance, double edge_ceiling) {
  constexpr std::uint8_t no_texture_coordinates = 3;
  return std::move(trimmed_brep::mesh_faces_reporting_uv(body, false, no_texture_coordinates, tolerance, edge_ceiling).mesh);
}

}  // namespace orvalinth_brep
