/*
 * Checks small geometry helpers against values worked out by hand: the two axes perpendicular to a
 * direction, the signed area of a polygon, and the number of mesh edges not used by exactly two
 * triangles.
 */
#include "orvalinth/basis.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "orvalinth/mesh_boundary.hpp"

namespace {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

TEST(Basis, OrthonormalBasisPicksTheAxisAfterTheDominantOne) {
  struct Case {
    Vec3 v, e1, e2;
  };
  // For (2, 0, 0) the dominant axis is x and the next is y, so e1 = x cross y = (0, 0, 1) and e2 =
  // x cross e1 = (0, -1, 0). A zero vector gives the same pair as +z.
  for (const Case& c : {Case{{2, 0, 0}, {0, 0, 1}, {0, -1, 0}}, Case{{0, 0, 5}, {0, 1, 0}, {-1, 0, 0}},
                        Case{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, Case{{0, -3, 0}, {-1, 0, 0}, {0, 0, -1}}}) {
    auto [e1, e2] = orvalinth::math::orthonormal_basis(c.v);
    EXPECT_EQ(e1, c.e1);
    EXPECT_EQ(e2, c.e2);
  }
  Vec3 v{1, 2, -3};
  auto [e1, e2] = orvalinth::math::orthonormal_basis(v);
  Vec3 d = v / v.length();
  EXPECT_NEAR(e1.dot(d), 0, 1e-15);
  EXPECT_NEAR(e2.dot(d), 0, 1e-15);
  // A triple product of +1, not -1, shows that e1, e2 and d are right-handed.
  EXPECT_NEAR(e1.cross(e2).dot(d), 1, 1e-15);
}

TEST(Basis, SignedArea) {
  std::vector<Vec2> ccw{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(orvalinth::math::signed_area(ccw), 1.0);
  std::vector<Vec2> cw(ccw.rbegin(), ccw.rend());
  EXPECT_EQ(orvalinth::math::signed_area(cw), -1.0);
  EXPECT_EQ(orvalinth::math::signed_area({}), 0.0);
  std::vector<Vec2> one{{3, 4}};
  EXPECT_EQ(orvalinth::math::signed_area(one), 0.0);
}

TEST(Basis, BoundaryEdgeCount) {
  orvalinth::mesh::Mesh tet;
  tet.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  EXPECT_EQ(orvalinth::mesh::boundary_edge_count(tet), 0u);
  orvalinth::mesh::Mesh open = tet;
  // Nine indices drop the last face, 0-3-2, leaving its three edges with one use each.
  open.indices.resize(9);
  EXPECT_EQ(orvalinth::mesh::boundary_edge_count(open), 3u);
  // A second tetrahedron sharing the edge 0-1: that edge has four uses.
  orvalinth::mesh::Mesh two = tet;
  two.positions.push_back({0, -1, 0});
  two.positions.push_back({0, 0, -1});
  for (std::uint32_t i : {0u, 4u, 1u, 0u, 1u, 5u, 1u, 4u, 5u, 0u, 5u, 4u}) two.indices.push_back(i);
  // Both solids are closed, yet the shared edge counts, because four uses are not two.
  EXPECT_EQ(orvalinth::mesh::boundary_edge_count(two), 1u);
  // A trailing incomplete triple is ignored.
  orvalinth::mesh::Mesh tail = tet;
  tail.indices.push_back(0);
  tail.indices.push_back(1);
  EXPECT_EQ(orvalinth::mesh::boundary_edge_count(tail), 0u);
}

}  // namespace
