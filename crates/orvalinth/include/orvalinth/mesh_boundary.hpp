#pragma once
// Closure counts of triangle meshes.

#include <cstdint>

#include "orvalinth/mesh.hpp"

namespace orvalinth::mesh {

// The number of distinct undirected edges (by vertex index) used by a number of triangles other
// than two: open edges and over-shared edges alike. Only complete index triples count; positions
// are not compared, so weld the mesh first.
std::uint64_t boundary_edge_count(const Mesh& mesh);

}  // namespace orvalinth::mesh
