#pragma once
// Checks shared by the tests of solid meshes.

#include <gtest/gtest.h>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_test {

// Closed once positions are welded (at 1e-9 x the largest extent), positive signed volume, and
// every proper triangle facing along the sum of its corners' normals.
inline void expect_closed_outward(const orvalinth::mesh::Mesh& mesh) {
  using orvalinth::math::Vec3;
  ASSERT_FALSE(mesh.positions.empty());
  ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(mesh.positions.front());
  for (const Vec3& p : mesh.positions) box.add(p);
  orvalinth::mesh::Mesh welded = mesh;
  welded.weld_positions(1e-9 * box.largest_extent());
  EXPECT_EQ(welded.unpaired_edge_count(), 0u);
  EXPECT_GT(mesh.signed_volume(), 0);
  for (std::size_t t = 0; t < mesh.indices.size() / 3; ++t) {
    auto [a, b, c] = mesh.triangle(t);
    const Vec3 face = (b - a).cross(c - a);
    if (face.length() < 1e-12) continue;
    const Vec3 sum = mesh.normals[mesh.indices[3 * t]] + mesh.normals[mesh.indices[3 * t + 1]] +
                     mesh.normals[mesh.indices[3 * t + 2]];
    EXPECT_GT(face.dot(sum), 0) << "triangle " << t;
  }
}

}  // namespace orvalinth_test
