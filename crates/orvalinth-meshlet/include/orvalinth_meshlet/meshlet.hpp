#pragma once
// Meshlets: pieces of at most `max_triangles` triangles and `max_vertices` vertices, each a small
// mesh of its own with local indices. Triangles are divided into ranges by a recursive median
// split along the longest axis of their centroids' box, and each range is packed in order.

#include <cstdint>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_meshlet::meshlet {

using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

struct Meshlet {
  Mesh mesh;                            // own vertices (positions, normals when the input has one
                                        // per vertex) and local triangles
  std::vector<std::uint32_t> children;  // indices of the meshlets this one replaces
  Aabb bounds;                          // of the positions, NaN coordinates ignored
  double error = 0;                     // never below any child's
  std::uint32_t group = 0;              // own index on level 0; the simplified group's ordinal above
  std::uint32_t level = 0;
};

// The meshlets of the mesh's valid triangles (indices below the vertex count and pairwise
// different); empty when max_triangles is 0, max_vertices below 3 or no triangle is valid.
std::vector<Meshlet> meshlets(const Mesh& mesh, std::uint32_t max_triangles, std::uint32_t max_vertices);

// Reorders ids[start, end) and appends ranges of at most max_triangles ids: a range larger than
// that is cut at a whole number of full meshlets' worth near its middle, by the centroid
// coordinate along the longest axis of the range's box (NaN coordinates last), and each half is
// split again. `centroids` is indexed by id.
void split(std::vector<std::uint32_t>& ids, const std::vector<Vec3>& centroids, std::size_t start, std::size_t end,
           std::uint32_t max_triangles, std::vector<std::pair<std::size_t, std::size_t>>& ranges);

// The axis (0, 1, 2) of the largest extent of the points' box, ties going to the lower axis, and
// the selection around `mid` along it: afterwards no item before `mid` has a larger coordinate and
// none after it a smaller one (NaN coordinates count as the largest; ties by item).
void select_along_longest_axis(std::uint32_t* items, std::size_t count, std::size_t mid,
                               const std::vector<Vec3>& points);

}  // namespace orvalinth_meshlet::meshlet

namespace orvalinth_meshlet {
using meshlet::Meshlet;
using meshlet::meshlets;
}  // namespace orvalinth_meshlet
