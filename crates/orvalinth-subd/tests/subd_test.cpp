#include "orvalinth_subd/subd.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvalinth_subd {
namespace {

ControlNet quad() { return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}, {{0, 1, 2, 3}}, {}}; }

ControlNet cube() {
  ControlNet net;
  for (int i = 0; i < 8; ++i) net.positions.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  net.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return net;
}

TEST(Refine, CubeCountsAndCorner) {
  const Cage once = cube().cage().refine();
  EXPECT_EQ(once.positions.size(), 26u);
  EXPECT_EQ(once.faces.size(), 24u);
  // Corner 0: three faces, three edges: (Q + 2R) / 3.
  const Vec3 q = (Vec3{0.5, 0.5, 0} + Vec3{0.5, 0, 0.5} + Vec3{0, 0.5, 0.5}) / 3.0;
  const Vec3 r = (Vec3{0.5, 0, 0} + Vec3{0, 0.5, 0} + Vec3{0, 0, 0.5}) / 3.0;
  const Vec3 expected = (q + r * 2.0) / 3.0;
  EXPECT_NEAR(once.positions[0].x, expected.x, 1e-12);
  EXPECT_NEAR(once.positions[0].z, expected.z, 1e-12);
}

TEST(Refine, BoundaryQuadAndCorners) {
  const Cage once = quad().cage().refine();
  // Two sharp (boundary) edges at each corner: (A + 6P + B) / 8.
  EXPECT_NEAR(once.positions[0].x, 1.0 / 8, 1e-12);
  EXPECT_NEAR(once.positions[0].y, 1.0 / 8, 1e-12);
  EXPECT_EQ(once.positions[4], (Vec3{0.5, 0.5, 0}));
  ControlNet pinned = quad();
  pinned.tags = {VertexTag::corner, VertexTag::smooth, VertexTag::smooth, VertexTag::smooth};
  EXPECT_EQ(pinned.cage().refine().positions[0], (Vec3{0, 0, 0}));
  // A tag list of another length is ignored.
  pinned.tags.pop_back();
  EXPECT_NE(pinned.cage().refine().positions[0], (Vec3{0, 0, 0}));
}

TEST(Subdivide, LevelsAndFans) {
  ControlNet pentagon{{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}}, {}, {{0, 1, 2, 3, 4}}, {}};
  EXPECT_EQ(pentagon.subdivide(0).indices.size() / 3, 3u);
  EXPECT_EQ(cube().subdivide(3).indices.size() / 3, 6u * 4 * 32);
  EXPECT_EQ(quad().subdivide(9).indices.size(), quad().subdivide(6).indices.size());
}

// Hostile nets: a face index beyond the positions gives nothing; a vertex no face uses keeps its
// position; refinement stops before passing the face ceiling.
TEST(Subdivide, HostileNets) {
  ControlNet bad = quad();
  bad.faces[0][2] = 99;
  EXPECT_FALSE(bad.well_formed());
  EXPECT_TRUE(bad.subdivide(3).positions.empty());
  EXPECT_TRUE(bad.grid(2).empty());

  ControlNet lonely = quad();
  lonely.positions.push_back({5, 5, 5});
  const Cage once = lonely.cage().refine();
  EXPECT_EQ(once.positions[4], (Vec3{5, 5, 5}));

  // Six cube faces make 24 quads, then 96, then 384: a ceiling of 100 stops after two steps.
  EXPECT_EQ(cube().subdivide(6, 100).indices.size() / 6, 96u);
  EXPECT_EQ(cube().subdivide(6, 96).indices.size() / 6, 96u);
  EXPECT_EQ(cube().subdivide(6, 95).indices.size() / 6, 24u);
  EXPECT_EQ(cube().grid(6, 23).size(), 12u);
}

TEST(Wires, ControlEdgesOnce) {
  ControlNet two{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {}, {{0, 1, 2, 3}, {1, 4, 5, 2}}, {}};
  const auto edges = two.edges();
  EXPECT_EQ(edges.size(), 7u);
  EXPECT_EQ(two.isocurves(1).size(), two.grid(1).size());
}

TEST(Refine, CreaseStaysSharp) {
  ControlNet two{{{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {}, {{0, 1, 2, 3}, {1, 4, 5, 2}}, {{2, 1}}};
  const Cage once = two.cage().refine();
  // The shared edge's point is its midpoint, and its halves are creases.
  bool found = false;
  for (const auto& p : once.positions) found = found || p == Vec3{1, 0.5, 0.5};
  EXPECT_TRUE(found);
  EXPECT_EQ(once.creases.size(), 2u);
}

}  // namespace
}  // namespace orvalinth_subd
