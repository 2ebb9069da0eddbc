/*
 * Checks the curves drawn for an extrusion: its two end rings, the lines rising from corners or a
 * seam, and the isocurves on round walls. Two helpers build a square prism and a cylinder, and the
 * tests adjust twist, scale or caps before asking for edges. The assertions index into the result,
 * so they depend on its order: start ring, end ring, then the rising lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_extrusion/extrusion.hpp"

namespace {

using namespace orvalinth_extrusion;

Extrusion display_square_prism() {
  Extrusion e;
  e.outer = polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  e.extrusion_vector = {0, 0, 3};
  return e;
}

Extrusion cylinder() {
  Extrusion e;
  e.outer = orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 2, 0, 2 * std::numbers::pi);
  e.extrusion_vector = {0, 0, 5};
  return e;
}

TEST(ExtrusionEdges, SquarePrism) {
  Extrusion e = display_square_prism();
  e.cap_start = e.cap_end = false;  // caps play no part in the lines
  std::vector<std::vector<Vec3>> edges = e.edges(0.5f);
  // Two end rings plus one rising line for each of the four corners.
  ASSERT_EQ(edges.size(), 6u);
  // A closed ring with corners starts at the corner after its first break.
  EXPECT_EQ(edges[0], (std::vector<Vec3>{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(edges[1], (std::vector<Vec3>{{1, 0, 3}, {1, 1, 3}, {0, 1, 3}, {0, 0, 3}, {1, 0, 3}}));
  for (std::size_t i = 2; i < 6; ++i) {
    ASSERT_EQ(edges[i].size(), 2u);
    EXPECT_EQ(edges[i][0].z, 0);
    EXPECT_EQ(edges[i][1].z, 3);
  }
  std::vector<RationalBezier> curves = e.edge_curves(0.5f);
  // Four curves for the start ring, four for the end ring and four rising lines, so index 4 opens
  // the end ring and index 8 the lines.
  ASSERT_EQ(curves.size(), 12u);
  EXPECT_EQ(curves[4].points[0].z, 3);
  EXPECT_EQ(curves[8].points[0].z, 0);
  EXPECT_EQ(curves[8].points[3].z, 3);
  EXPECT_TRUE(e.isocurves(1).empty());
}

TEST(ExtrusionEdges, CylinderHasOneSeam) {
  Extrusion e = cylinder();
  std::vector<std::vector<Vec3>> edges = e.edges(0.5f);
  // Two rings and a single seam, because the circle has no corners to raise lines from.
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0].front(), edges[0].back());
  EXPECT_EQ(edges[2].front(), (Vec3{2, 0, 0}));
  EXPECT_EQ(edges[2].back(), (Vec3{2, 0, 5}));
  for (const Vec3& p : edges[2]) {
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 0);
  }
  std::vector<std::vector<Vec3>> iso = e.isocurves(1);
  ASSERT_EQ(iso.size(), 3u + 4u);
  // The middle ring lies at half the height, 5 / 2.
  EXPECT_EQ(iso[1].front().z, 2.5);
  for (std::size_t i = 3; i < 7; ++i) {
    ASSERT_EQ(iso[i].size(), 2u);
    EXPECT_EQ(iso[i][1] - iso[i][0], (Vec3{0, 0, 5}));
  }
  EXPECT_TRUE(e.isocurves(0).empty());
}

TEST(ExtrusionEdges, OpenRingHasLinesAtBothEnds) {
  Extrusion e;
  e.outer = {RationalBezier::line({0, 0, 0}, {1, 0, 0}), RationalBezier::line({1, 0, 0}, {1, 1, 0})};
  e.extrusion_vector = {0, 0, 1};
  std::vector<std::vector<Vec3>> edges = e.edges(0.5f);
  // Ring ends count as line positions although no corner is there: the lines run from the first
  // end to the last.
  ASSERT_GE(edges.size(), 4u);
  EXPECT_NE(edges[0].front(), edges[0].back());
  EXPECT_EQ(edges[2].front(), edges[0].front());
  EXPECT_EQ(edges.back().front(), edges[0].back());
}

TEST(ExtrusionEdges, TwistedSweepLinesFollowTheCorner) {
  Extrusion e = display_square_prism();
  e.twist = 90;
  e.end_scale = {2, 0.5};
  std::vector<std::vector<Vec3>> edges = e.edges(0.5f);
  ASSERT_EQ(edges.size(), 6u);
  // The top ring is the bottom ring scaled, then turned by the full twist.
  for (std::size_t i = 0; i < 4; ++i) {
    // Bottom corner (1, 1) scales to (2, 0.5), and the quarter turn then takes it to (-0.5, 2).
    const Vec3 bottom = edges[0][i], top = edges[1][i];
    EXPECT_NEAR(top.x, -bottom.y * 0.5, 1e-12);
    EXPECT_NEAR(top.y, bottom.x * 2, 1e-12);
  }
  // Every corner sweeps along its twisted path with more than two rows.
  const std::vector<Vec3>& line = edges[3];
  ASSERT_GT(line.size(), 2u);
  const Vec3 corner = line.front();
  EXPECT_EQ(corner, (Vec3{1, 1, 0}));
  for (const Vec3& p : line) {
    // Height grows linearly to 3, so z / 3 recovers the sweep parameter of the row.
    const double v = p.z / 3;
    const Vec3 expected = e.place(corner.x, corner.y, v);
    EXPECT_NEAR(p.x, expected.x, 1e-12);
    EXPECT_NEAR(p.y, expected.y, 1e-12);
  }
}

}  // namespace
