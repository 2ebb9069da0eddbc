/*
 * Exercises the triangle mesh of an extrusion: its layout, orientation, volume and behaviour on
 * degenerate or oversized input. Wall triangles come first with three positions of their own each,
 * row by row and side by side, followed by the start cap and then the end cap, whose triangles
 * share positions. Several tests index straight into that layout. Closedness and outward
 * orientation are left to a shared checker, while signed_volume confirms the enclosed amount.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_extrusion/extrusion.hpp"

namespace {

using namespace orvalinth_extrusion;
using orvalinth::mesh::Mesh;

std::vector<RationalBezier> faceted_circle(Vec2 centre, double r, bool clockwise = false) {
  auto ring = orvalinth::bezier::arc_to_beziers({centre.x, centre.y, 0}, {1, 0, 0}, {0, 1, 0}, r, r, 0,
                                                (clockwise ? -2 : 2) * std::numbers::pi);
  return ring;
}

// A negative h extrudes downwards, leaving the start section at z = 0.
Extrusion prism(std::vector<Vec2> profile, double h) {
  Extrusion e;
  e.outer = polygon(profile);
  e.extrusion_vector = {0, 0, h};
  return e;
}

// Listed counter-clockwise; the clockwise case below is made by reversing it.
const std::vector<Vec2> unit_square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

std::size_t triangle_count(const Mesh& m) { return m.indices.size() / 3; }

using orvalinth_test::expect_closed_outward;

TEST(ExtrusionMesh, UnitSquarePrism) {
  Mesh m = prism(unit_square, 2).mesh();
  // Four sides of two triangles need 4 * 2 * 3 = 24 positions, and each cap adds its four corners,
  // giving 32. The triangles are 8 on the walls and 2 per cap.
  EXPECT_EQ(m.positions.size(), 32u);
  EXPECT_EQ(triangle_count(m), 12u);
  EXPECT_TRUE(m.uvs.empty() && m.colours.empty());
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(m.normals[i].z, 0);
  for (std::size_t i = 24; i < 28; ++i) EXPECT_EQ(m.normals[i], (Vec3{0, 0, -1}));
  for (std::size_t i = 28; i < 32; ++i) EXPECT_EQ(m.normals[i], (Vec3{0, 0, 1}));
  expect_closed_outward(m);
  EXPECT_NEAR(m.signed_volume(), 2, 1e-12);
}

TEST(ExtrusionMesh, SolidsAreClosedOutwardWithTheirVolumes) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    Extrusion extrusion;
    double volume;
    // Allowed relative error: rounding only for straight profiles, and room for the area that
    // chords cut off for round ones.
    double relative;
  };
  std::vector<Vec2> clockwise(unit_square.rbegin(), unit_square.rend());
  Extrusion round;
  round.outer = faceted_circle({0, 0}, 2);
  round.extrusion_vector = {0, 0, 3};
  Extrusion tube;
  tube.outer = faceted_circle({0, 0}, 2);
  tube.holes = {faceted_circle({0, 0}, 1)};
  tube.extrusion_vector = {0, 0, 3};
  Extrusion tube_down = tube;
  tube_down.extrusion_vector = {0, 0, -3};
  Extrusion square_hole = prism({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1);
  // The hole is given in the same direction as the outer ring, so the mesher has to orient it
  // itself; the volume is 16 - 1 = 15.
  square_hole.holes = {polygon({{1, 1}, {2, 1}, {2, 2}, {1, 2}})};  // same way round as the outer
  Extrusion oblique = prism(unit_square, 2);
  // A sideways shift shears the prism without changing its volume, which stays base area 1 times
  // the z height 2.
  oblique.extrusion_vector = {1, 0.5, 2};
  const Case cases[] = {
      {"square", prism(unit_square, 2), 2, 1e-12},
      {"clockwise square", prism(clockwise, 2), 2, 1e-12},
      {"square downwards", prism(unit_square, -2), 2, 1e-12},
      {"oblique", oblique, 2, 1e-12},
      // Chords of a faceted_circle of radius 2 flattened at 0.004 lose well under 0.5 % of the area.
      {"faceted_circle of four quarter arcs", round, pi * 4 * 3, 5e-3},
      {"tube", tube, pi * 3 * 3, 5e-3},
      {"tube downwards", tube_down, pi * 3 * 3, 5e-3},
      {"hole running the outer ring's way", square_hole, 15, 1e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = c.extrusion.mesh();
    expect_closed_outward(m);
    // Dividing by the expected volume makes the tolerance relative, so one check suits solids of
    // different sizes.
    EXPECT_NEAR(m.signed_volume() / c.volume, 1, c.relative);
  }
}

TEST(ExtrusionMesh, DownwardsFlipsTheCaps) {
  Mesh m = prism(unit_square, -2).mesh();
  ASSERT_EQ(m.positions.size(), 32u);
  // The start cap keeps its place in the vertex order and its height z = 0, but it is now the
  // upper face and has to look up.
  for (std::size_t i = 24; i < 28; ++i) {
    EXPECT_EQ(m.normals[i], (Vec3{0, 0, 1}));
    EXPECT_EQ(m.positions[i].z, 0);
  }
  for (std::size_t i = 28; i < 32; ++i) {
    EXPECT_EQ(m.normals[i], (Vec3{0, 0, -1}));
    EXPECT_EQ(m.positions[i].z, -2);
  }
}

TEST(ExtrusionMesh, TwistAndScaleGrowRowByRow) {
  Extrusion e = prism({{1, 0}, {2, 0}, {2, 1}, {1, 1}}, 4);
  e.twist = 90;
  e.slices = 4;
  Mesh twisted = e.mesh();
  expect_closed_outward(twisted);
  // Four sides by four rows by two triangles, plus two triangles per cap, makes 36.
  EXPECT_EQ(triangle_count(twisted), 4u * 4 * 2 + 2 * 2);
  // The first wall triangle of row r starts at the profile's first point turned 22.5 r degrees.
  for (int r = 0; r < 4; ++r) {
    // One row holds four quads of six positions, so row r begins at position 24 r. With height 4
    // over 4 slices its z equals r.
    const Vec3 p = twisted.positions[6 * 4 * r];
    const double angle = 22.5 * r * std::numbers::pi / 180;
    EXPECT_NEAR(p.x, std::cos(angle), 1e-12);
    EXPECT_NEAR(p.y, std::sin(angle), 1e-12);
    EXPECT_NEAR(p.z, r, 1e-12);
  }
  e.end_scale = {2, 1};
  Mesh stretched = e.mesh();
  for (int r = 0; r < 4; ++r) {
    const Vec3 p = stretched.positions[6 * 4 * r];
    // The x scale grows from 1 towards 2 with the row: at r = 2 it is 1.5, and the point (1.5, 0)
    // is then turned by 45 degrees. The y scale plays no part because this profile point has y =
    // 0.
    const double angle = 22.5 * r * std::numbers::pi / 180, sx = 1 + r / 4.0;
    EXPECT_NEAR(p.x, sx * std::cos(angle), 1e-12);
    EXPECT_NEAR(p.y, sx * std::sin(angle), 1e-12);
  }
  expect_closed_outward(stretched);
  // A full turn over 100 slices stays closed and outward.
  Extrusion full = prism({{1, -1}, {3, -1}, {3, 1}, {1, 1}}, 10);
  full.twist = 360;
  full.slices = 100;
  expect_closed_outward(full.mesh());
}

TEST(ExtrusionMesh, SlicesZeroActsAsOne) {
  // The copy is taken before slices is changed, so it keeps the default, which meshes as a single
  // row.
  Extrusion zero = prism(unit_square, 2), one = zero;
  zero.slices = 0;
  EXPECT_EQ(zero.mesh(), one.mesh());
}

TEST(ExtrusionMesh, DegenerateAndPartialShapes) {
  struct Case {
    const char* name;
    Extrusion extrusion;
    std::size_t positions;
    std::size_t triangles;
  };
  Extrusion two_points = prism({{0, 0}, {1, 0}}, 1);
  Extrusion flat = prism(unit_square, 0);
  Extrusion tube = prism(unit_square, 1);
  tube.cap_start = tube.cap_end = false;
  Extrusion open = prism(unit_square, 1);
  // Three sides remain and give 18 wall positions, yet both caps still use all four corners and
  // span the gap.
  open.outer.pop_back();  // the ring now ends at (0, 1), away from its start
  Extrusion slit = prism({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1);
  // The two-point hole adds two walls, 12 positions and 4 triangles, but no cap area; the
  // one-point hole adds nothing.
  slit.holes = {polygon({{1, 1}, {2, 2}}), polygon({{3, 3}})};
  Extrusion pointed = prism(unit_square, 1);
  pointed.end_scale = {0, 0};
  const Case cases[] = {
      {"two outer points", two_points, 0, 0},
      {"no height", flat, 0, 0},
      {"no caps", tube, 24, 8},
      {"open outer ring", open, 18 + 8, 6 + 4},
      {"slit hole and point hole", slit, 24 + 12 + 8, 8 + 4 + 4},
      {"end scale zero keeps its degenerate triangles", pointed, 32, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = c.extrusion.mesh();
    EXPECT_EQ(m.positions.size(), c.positions);
    EXPECT_EQ(triangle_count(m), c.triangles);
  }
  Mesh collapsed = pointed.mesh();
  EXPECT_EQ(collapsed.normals[11], (Vec3{0, 0, 1}));  // the second triangle of the first quad
}

TEST(ExtrusionMesh, FileCountsAreBoundedAndNonFiniteProfilesRefused) {
  Extrusion e = prism(unit_square, 1);
  // Unbounded, this would ask for 8e12 wall triangles. The count must be cut below the limit, yet
  // stay above half of it so that the cut is no coarser than needed, and one note reports the
  // requested number.
  e.slices = 1'000'000'000'000;
  std::vector<std::string> notes;
  Mesh m = e.mesh(&notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("1000000000000 slices"), std::string::npos) << notes[0];
  EXPECT_LE(triangle_count(m), max_sweep_triangles);
  EXPECT_GT(triangle_count(m), max_sweep_triangles / 2);
  notes.clear();
  // A thousand slices make about 8000 triangles and must pass without a note.
  e.slices = 1000;
  e.mesh(&notes);
  EXPECT_TRUE(notes.empty());
  Extrusion bad = prism({{0, 0}, {1, 0}, {std::nan(""), 1}}, 1);
  // A NaN coordinate yields an empty mesh and one note, not a partial result.
  EXPECT_EQ(bad.mesh(&notes), Mesh{});
  EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
