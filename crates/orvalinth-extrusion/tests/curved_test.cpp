#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_extrusion/extrusion.hpp"

namespace {

using namespace orvalinth_extrusion;
using orvalinth::mesh::Mesh;

using std::numbers::pi;

std::vector<RationalBezier> curved_circle(double r) {
  return orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, r, r, 0, 2 * pi);
}

Extrusion curved_prism(std::vector<RationalBezier> outer, double h) {
  Extrusion e;
  e.outer = std::move(outer);
  e.extrusion_vector = {0, 0, h};
  return e;
}

const std::vector<Vec2> curved_unit_square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

using orvalinth_test::expect_closed_outward;

TEST(ExtrusionSmoothMesh, SquarePrismIsOneQuadPerWallAndSplitAtEdges) {
  Mesh m = curved_prism(polygon(curved_unit_square), 2).mesh_curved(0.5);
  expect_closed_outward(m);
  EXPECT_TRUE(m.uvs.empty() && m.colours.empty());
  EXPECT_EQ(m.indices.size() / 3, 4u * 2 + 2 * 2);
  EXPECT_EQ(m.positions.size(), 4u * 4 + 2 * 4);
  EXPECT_NEAR(m.signed_volume(), 2, 1e-12);
}

TEST(ExtrusionSmoothMesh, SolidsAreClosedOutwardWithTheirVolumes) {
  struct Case {
    const char* name;
    Extrusion extrusion;
    double volume;
    double perimeter;  // of the curved rings; 0 for straight profiles
    double height;
  };
  Extrusion tube = curved_prism(curved_circle(2), 3);
  tube.holes = {curved_circle(1)};
  Extrusion tube_down = tube;
  tube_down.extrusion_vector = {0, 0, -3};
  Extrusion twisted = curved_prism(polygon({{1, -1}, {3, -1}, {3, 1}, {1, 1}}), 4);
  twisted.twist = 90;
  twisted.slices = 4;
  Extrusion oblique = curved_prism(polygon(curved_unit_square), 2);
  oblique.extrusion_vector = {1, 0.5, 2};
  const Case cases[] = {
      {"square", curved_prism(polygon(curved_unit_square), 2), 2, 0, 2},
      {"square downwards", curved_prism(polygon(curved_unit_square), -2), 2, 0, 2},
      {"oblique", oblique, 2, 0, 2},
      {"curved_circle of four quarter arcs", curved_prism(curved_circle(2), 3), pi * 4 * 3, 2 * pi * 2, 3},
      {"tube", tube, pi * 3 * 3, 2 * pi * 3, 3},
      {"tube downwards", tube_down, pi * 3 * 3, 2 * pi * 3, 3},
      // Every horizontal section of a twisted curved_prism is its turned profile, so its volume is
      // the profile's area times the height; the walls are sampled within the tolerance.
      {"90 degree twist", twisted, 4 * 4, 8, 4},
  };
  for (float quality : {0.0f, 0.5f, 1.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at quality " + std::to_string(quality));
      Mesh m = c.extrusion.mesh_curved(quality);
      expect_closed_outward(m);
      if (c.perimeter == 0) {
        EXPECT_NEAR(m.signed_volume() / c.volume, 1, 1e-3);
      } else {
        // Chords stand at most the curvature tolerance of the ring's size inside the curve.
        const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(quality, 4);
        EXPECT_NEAR(m.signed_volume(), c.volume, c.perimeter * tolerance * c.height);
      }
    }
  }
}

TEST(ExtrusionSmoothMesh, CircleWallIsSmoothAndCapsStaySeparate) {
  Mesh m = curved_prism(curved_circle(2), 3).mesh_curved(0.5);
  // Every wall vertex has a radial normal; cap vertices carry the axis.
  std::size_t wall = 0, caps = 0;
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const Vec3 &p = m.positions[i], &n = m.normals[i];
    if (std::fabs(n.z) > 0.999) {
      ++caps;
      EXPECT_TRUE(p.z == 0 || p.z == 3);
      EXPECT_EQ(n.z > 0, p.z == 3);
    } else {
      ++wall;
      EXPECT_NEAR(n.dot(Vec3{p.x, p.y, 0} / std::hypot(p.x, p.y)), 1, 1e-3);
    }
  }
  EXPECT_GT(wall, 0u);
  EXPECT_GT(caps, 0u);
  // The wall closes over its seam after the weld: without the caps no open edge remains but
  // the two rims.
  Extrusion open = curved_prism(curved_circle(2), 3);
  open.cap_start = open.cap_end = false;
  Mesh walls = open.mesh_curved(0.5);
  EXPECT_TRUE(walls.unpaired_edge_count() > 0);
  std::size_t rim_edges = 0;
  Mesh capped = m;
  capped.weld_positions(1e-9);
  EXPECT_EQ(capped.unpaired_edge_count(), 0u);
  for (std::size_t t = 0; t < walls.indices.size() / 3; ++t) {
    for (int e = 0; e < 3; ++e) {
      const Vec3 a = walls.positions[walls.indices[3 * t + e]], b = walls.positions[walls.indices[3 * t + (e + 1) % 3]];
      if (a.z == b.z && (a.z == 0 || a.z == 3)) ++rim_edges;
    }
  }
  EXPECT_EQ(walls.unpaired_edge_count(), rim_edges);
}

TEST(ExtrusionSmoothMesh, TwistedEndCapIsTurnedAndScaled) {
  Extrusion e = curved_prism(polygon({{1, 0}, {2, 0}, {2, 1}, {1, 1}}), 4);
  e.twist = 90;
  e.end_scale = {2, 1};
  Mesh m = e.mesh_curved(0.5);
  expect_closed_outward(m);
  // The end cap's corner (1, 0) lands at (0, 2, 4): scaled by 2 in x, then turned a quarter.
  bool found = false;
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    if (m.normals[i].z > 0.999 && m.positions[i].distance({0, 2, 4}) < 1e-12) found = true;
  }
  EXPECT_TRUE(found);
  // The twisted walls need more than the two rows an untwisted wall gets.
  std::size_t heights = 0;
  std::vector<double> zs;
  for (const Vec3& p : m.positions) {
    bool seen = false;
    for (double z : zs) seen = seen || std::fabs(z - p.z) < 1e-12;
    if (!seen) zs.push_back(p.z);
  }
  heights = zs.size();
  EXPECT_GT(heights, 2u);
}

TEST(ExtrusionSmoothMesh, DegenerateInputGivesNothing) {
  Extrusion none;
  EXPECT_EQ(none.mesh_curved(0.5), Mesh{});
  EXPECT_EQ(curved_prism(polygon(curved_unit_square), 0).mesh_curved(0.5), Mesh{});
  EXPECT_EQ(curved_prism(polygon({{0, 0}, {1, 0}, {std::nan(""), 1}}), 1).mesh_curved(0.5), Mesh{});
  // Quality outside [0, 1] acts as its clamped value.
  Extrusion round = curved_prism(curved_circle(2), 3);
  EXPECT_EQ(round.mesh_curved(7), round.mesh_curved(1));
  EXPECT_EQ(round.mesh_curved(-3), round.mesh_curved(0));
}

TEST(ExtrusionSmoothMesh, NoCapsGivesWallsOnly) {
  Extrusion e = curved_prism(polygon(curved_unit_square), 1);
  e.cap_start = e.cap_end = false;
  Mesh m = e.mesh_curved(0.5);
  EXPECT_EQ(m.indices.size() / 3, 8u);
  for (const Vec3& n : m.normals) EXPECT_EQ(n.z, 0);
}

// A star of `points` corners alternating between radius 1 and 0.9: every corner sharp, so every
// edge is a wall of its own.
Extrusion star(std::size_t points) {
  std::vector<Vec2> ring;
  for (std::size_t i = 0; i < points; ++i) {
    const double a = 2 * pi * static_cast<double>(i) / static_cast<double>(points), r = i % 2 ? 0.9 : 1;
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return curved_prism(polygon(ring), 1);
}

TEST(ExtrusionSmoothMesh, ManySharpCornersMakeOneQuadEach) {
  // 500 walls of one quad each and two caps of 500 points.
  const Mesh m = star(500).mesh_curved(0.5);
  expect_closed_outward(m);
  EXPECT_EQ(m.indices.size() / 3, 500u * 2 + 2 * 498);
}

}  // namespace
