/*
 * Counts the distinct undirected edges of a triangle mesh that are not used exactly twice, by
 * sorting all edges and measuring runs of equal pairs.
 */
#include "orvalinth/mesh_boundary.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace orvalinth::mesh {

std::uint64_t boundary_edge_count(const Mesh& mesh) {
  std::size_t triples = mesh.indices.size() / 3;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  edges.reserve(triples * 3);
  for (std::size_t t = 0; t < triples; ++t) {
    const std::uint32_t* c = &mesh.indices[3 * t];
    for (int k = 0; k < 3; ++k) {
      std::uint32_t a = c[k], b = c[(k + 1) % 3];
      edges.emplace_back(std::min(a, b), std::max(a, b));
    }
  }
  std::sort(edges.begin(), edges.end());
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    // Edges used 1, 2 and 3 times add 1, 0 and 1.
    if (j - i != 2) ++count;
    i = j;
  }
  return count;
}

}  // namespace orvalinth::mesh
