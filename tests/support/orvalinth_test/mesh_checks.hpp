#pragma once
// The checks a test makes on the mesh of a solid: its surface area, whether it closes (no unpaired
// edge once welded at a billionth of the body's size) around a positive volume, and whether its
// triangles face outward.

#include <gtest/gtest.h>

#include <cstdint>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_test {

// The summed area of the mesh's triangles.
inline double area_of(const orvalinth::mesh::Mesh& mesh) {
  double area = 0;
  for (std::uint64_t t = 0; t < mesh.indices.size() / 3; ++t) {
    const auto [a, b, c] = mesh.triangle(t);
    area += 0.5 * (b - a).cross(c - a).length();
  }
  return area;
}

// The mesh welded at 1e-9 of `extent` (the body's size): its unpaired edges and signed volume.
struct Closure {
  std::uint64_t unpaired = 0;
  double volume = 0;
  bool watertight() const { return unpaired == 0 && volume > 0; }
};

inline Closure closure_of(const orvalinth::mesh::Mesh& mesh, double extent) {
  orvalinth::mesh::Mesh welded = mesh;
  welded.weld_positions(1e-9 * extent);
  return {welded.unpaired_edge_count(), welded.signed_volume()};
}

// Closed once positions are welded (at 1e-9 x the largest extent), positive signed volume, and
// every proper triangle facing along the sum of its corners' normals.
inline void expect_closed_outward(const orvalinth::mesh::Mesh& mesh) {
  using orvalinth::math::Vec3;
  ASSERT_FALSE(mesh.positions.empty());
  ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(mesh.positions.front());
  for (const Vec3& p : mesh.positions) box.add(p);
  const Closure closure = closure_of(mesh, box.largest_extent());
  EXPECT_EQ(closure.unpaired, 0u);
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
