#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "mesh_shapes.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth::mesh {
namespace {

using math::Vec3;
using testing::shared_cube;
using testing::split_cube;
using testing::uv_sphere;

// Segments with their ends and then the list in lexicographic order of the coordinates, so that
// lists from differently numbered meshes compare equal.
std::vector<Segment> sorted(std::vector<Segment> segments) {
  auto less = [](const Vec3& a, const Vec3& b) {
    return a.x != b.x ? a.x < b.x : (a.y != b.y ? a.y < b.y : a.z < b.z);
  };
  for (Segment& s : segments) {
    if (less(s[1], s[0])) std::swap(s[0], s[1]);
  }
  std::sort(segments.begin(), segments.end(),
            [&](const Segment& a, const Segment& b) { return less(a[0], b[0]) || (a[0] == b[0] && less(a[1], b[1])); });
  return segments;
}

bool is_cube_edge(const Segment& s) {
  Vec3 d = s[1] - s[0];
  int axes = (d.x != 0) + (d.y != 0) + (d.z != 0);
  return axes == 1 && d.length() == 1;
}

// Two triangles sharing the edge (0,0,0)-(0,1,0), the second turned about it by `degrees`
// (0 = coplanar), consistently wound.
Mesh folded(double degrees, bool shared) {
  double a = degrees * std::numbers::pi / 180;
  Vec3 far{-std::cos(a), 0.5, std::sin(a)};
  Mesh m;
  if (shared) {
    m.positions = {{0, 0, 0}, {1, 0.5, 0}, {0, 1, 0}, far};
    m.indices = {0, 2, 1, 0, 3, 2};
  } else {
    m.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0.5, 0}, {0, 0, 0}, far, {0, 1, 0}};
    m.indices = {0, 1, 2, 3, 4, 5};
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// Feature edges

TEST(MeshFeatureEdges, CubeGivesItsTwelveEdgesHoweverItsVerticesAreShared) {
  const Vec3 offsets[] = {{0, 0, 0}, {1e6, -2e6, 3e5}};
  for (const Vec3& offset : offsets) {
    SCOPED_TRACE(math::debug(offset));
    std::vector<Segment> expected = sorted(shared_cube(offset).feature_edges(0.766));
    ASSERT_EQ(expected.size(), 12u);
    for (const Segment& s : expected) EXPECT_TRUE(is_cube_edge(s)) << math::debug(s[0]) << " " << math::debug(s[1]);
    EXPECT_EQ(sorted(split_cube(false, offset).feature_edges(0.766)), expected);
    EXPECT_EQ(sorted(split_cube(true, offset).feature_edges(0.766)), expected);
  }
}

TEST(MeshFeatureEdges, OrderAndEnds) {
  // Points are numbered by first appearance; segments run from the smaller number to the
  // larger and are sorted by those numbers. The mesh is 5 wide (cells of 5e-6), so the corner
  // at (0, 0, 1e-9) is the point first seen at (0, 0, 0), an unused position, and is drawn there.
  Mesh m;
  m.positions = {{5, 0, 0}, {0, 0, 0}, {0, 5, 0}, {0, 0, 1e-9}};
  m.indices = {2, 3, 0};
  auto edges = m.feature_edges(0.766);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], (Segment{Vec3{5, 0, 0}, Vec3{0, 0, 0}}));
  EXPECT_EQ(edges[1], (Segment{Vec3{5, 0, 0}, Vec3{0, 5, 0}}));
  EXPECT_EQ(edges[2], (Segment{Vec3{0, 0, 0}, Vec3{0, 5, 0}}));
}

TEST(MeshFeatureEdges, CreaseThreshold) {
  struct Case {
    double degrees;
    double threshold;
    std::size_t edges;  // 4 open edges, plus the shared one when it is a feature
  } cases[] = {
      {0, 0.766, 4},  {30, 0.766, 4}, {39, 0.766, 4}, {41, 0.766, 5}, {90, 0.766, 5},
      {150, 0.766, 5}, {30, 0.9, 5},  {0, 1.0, 4},    {1, 1.0, 5},
  };
  for (const auto& c : cases) {
    for (bool shared : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, threshold " << c.threshold
                                        << (shared ? ", shared" : ""));
      auto edges = folded(c.degrees, shared).feature_edges(c.threshold);
      EXPECT_EQ(edges.size(), c.edges);
      bool has_hinge = std::count(edges.begin(), edges.end(), Segment{Vec3{0, 0, 0}, Vec3{0, 1, 0}}) == 1 ||
                       std::count(edges.begin(), edges.end(), Segment{Vec3{0, 1, 0}, Vec3{0, 0, 0}}) == 1;
      EXPECT_EQ(has_hinge, c.edges == 5);
    }
  }
}

TEST(MeshFeatureEdges, ThirdUseAndDegenerateFaces) {
  // Three coplanar triangles on one edge: a feature whatever the normals.
  Mesh fin;
  fin.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0.5, 2, 0}};
  fin.indices = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  auto edges = fin.feature_edges(-2);
  EXPECT_EQ(edges.size(), 7u);
  EXPECT_EQ(edges[0], (Segment{Vec3{0, 0, 0}, Vec3{1, 0, 0}}));

  // A zero-area triangle is ignored: the edge it shares with a good triangle stays open, and
  // one laid on a hinge does not make it a third use.
  Mesh flat;
  flat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
  flat.indices = {0, 1, 2, 1, 0, 3};
  EXPECT_EQ(flat.feature_edges(0.766), (std::vector<Segment>{{Vec3{0, 0, 0}, Vec3{1, 0, 0}},
                                                              {Vec3{0, 0, 0}, Vec3{0, 1, 0}},
                                                              {Vec3{1, 0, 0}, Vec3{0, 1, 0}}}));
  Mesh sliver = folded(10, true);
  sliver.positions.push_back({0, 2, 0});
  sliver.indices.insert(sliver.indices.end(), {2, 0, 4});  // collinear with the shared edge
  EXPECT_EQ(sliver.feature_edges(0.766).size(), 4u);

  // One triangle: its three edges, open.
  Mesh one;
  one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.indices = {0, 1, 2};
  EXPECT_EQ(one.feature_edges(0.766).size(), 3u);

  // Too little to work on.
  one.indices = {0, 1};
  EXPECT_TRUE(one.feature_edges(0.766).empty());
  Mesh nothing;
  nothing.indices = {0, 0, 0};
  EXPECT_TRUE(nothing.feature_edges(0.766).empty());
  EXPECT_TRUE(nothing.axis_sections().empty());
}

TEST(MeshFeatureEdges, GridMatching) {
  // The mesh is 2000 wide, so keys round to cells of 2e-3. A copy 0.45 cells from a corner
  // rounds alike and is the same point; one 0.55 cells away is another point, so two coplanar
  // triangles that meet only through such a copy share their edge or leave it open.
  const double cell = 2e-3;
  auto pair = [](double x_copy) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {1000, 0, 0}, {x_copy, 0, 0}, {1000, -1000, 0}};
    m.indices = {0, 1, 2, 3, 4, 5};
    return m;
  };
  EXPECT_EQ(pair(0.45 * cell).feature_edges(0.766).size(), 4u);
  EXPECT_EQ(pair(-0.45 * cell).feature_edges(0.766).size(), 4u);
  EXPECT_EQ(pair(0.55 * cell).feature_edges(0.766).size(), 6u);

  // Keys come from the coordinates as they are, not from offsets to the box: moved by
  // 1000.3 cells, the corner lies 0.3 cells past a key and its copy 0.75, across the boundary.
  Mesh moved = pair(0.45 * cell);
  for (Vec3& p : moved.positions) p.x += 1000 + 0.3 * cell;
  EXPECT_EQ(moved.feature_edges(0.766).size(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Axis sections

TEST(MeshAxisSections, FlatShapesGiveOnlyBorderEdges) {
  // A box: no curved triangle, so no sections, and its twelve edges border flat faces.
  for (bool per_triangle : {false, true}) {
    auto lines = split_cube(per_triangle, {2, 3, 4}).axis_sections();
    ASSERT_EQ(lines.size(), 12u);
    for (const auto& line : lines) {
      ASSERT_EQ(line.size(), 2u);
      EXPECT_TRUE(is_cube_edge({line[0], line[1]}));
    }
  }
  // One triangle has no neighbour, so it is not curved: three border edges.
  Mesh one;
  one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.indices = {0, 1, 2};
  EXPECT_EQ(one.axis_sections().size(), 3u);
}

// Splits section lines into the x, y and z groups by which plane their ends lie on.
struct Groups {
  std::size_t x = 0, y = 0, z = 0, border = 0;
  double x_length = 0, y_length = 0, z_length = 0;
};

Groups group_lines(const std::vector<std::vector<Vec3>>& lines, const Vec3& centre, std::size_t borders) {
  Groups g;
  std::size_t stage = 0;  // groups must come in the order x, y, z, borders
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    EXPECT_EQ(l.size(), 2u);
    if (l.size() != 2) continue;
    double length = l[0].distance(l[1]);
    if (i >= lines.size() - borders) {
      ++g.border;
      continue;
    }
    auto on = [&](int axis) {
      return std::fabs(l[0][axis] - centre[axis]) < 1e-8 && std::fabs(l[1][axis] - centre[axis]) < 1e-8;
    };
    if (stage <= 0 && on(0)) {
      ++g.x, g.x_length += length;
    } else if (stage <= 1 && on(1)) {
      stage = 1, ++g.y, g.y_length += length;
    } else if (on(2)) {
      stage = 2, ++g.z, g.z_length += length;
    } else {
      ADD_FAILURE() << "line " << i << " lies on no plane in order";
    }
  }
  return g;
}

TEST(MeshAxisSections, SphereGivesThreeRings) {
  const Vec3 centres[] = {{0, 0, 0}, {1e6, -2e6, 3e5}};
  for (const Vec3& centre : centres) {
    SCOPED_TRACE(math::debug(centre));
    // Welded first: the collapsed pole triangles of the unwelded sphere would use the pole
    // edges a third and fourth time and make them border edges.
    Mesh m = uv_sphere(centre, 2.0, 24, 48);
    m.weld_positions(1e-7);
    ASSERT_EQ(m.unpaired_edge_count(), 0u);
    auto lines = m.axis_sections();
    Groups g = group_lines(lines, centre, 0);
    EXPECT_EQ(g.border, 0u);
    EXPECT_GT(g.x, 40u);
    EXPECT_GT(g.y, 40u);
    EXPECT_GT(g.z, 40u);
    const double circumference = 2 * std::numbers::pi * 2.0;
    for (double length : {g.x_length, g.y_length, g.z_length}) EXPECT_NEAR(length, circumference, 0.03 * circumference);
  }
}

TEST(MeshAxisSections, CylinderGivesRimsAndRuns) {
  const std::uint32_t n = 32;
  Mesh m;
  for (std::uint32_t i = 0; i < n; ++i) {
    double a = 2 * std::numbers::pi * i / n;
    Vec3 p{std::cos(a), std::sin(a), 0};
    m.positions.push_back(p + Vec3{0, 0, -1});
    m.positions.push_back(p + Vec3{0, 0, 1});
  }
  std::uint32_t bottom = 2 * n, top = 2 * n + 1;
  m.positions.push_back({0, 0, -1});
  m.positions.push_back({0, 0, 1});
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t b0 = 2 * i, t0 = b0 + 1, b1 = 2 * ((i + 1) % n), t1 = b1 + 1;
    m.indices.insert(m.indices.end(), {b0, b1, t1, b0, t1, t0, bottom, b1, b0, top, t0, t1});
  }
  ASSERT_EQ(m.unpaired_edge_count(), 0u);
  ASSERT_GT(m.signed_volume(), 0);

  auto lines = m.axis_sections();
  Groups g = group_lines(lines, {0, 0, 0}, 2 * n);
  EXPECT_EQ(g.z, 2 * n) << "every side triangle crosses z = 0";
  EXPECT_NEAR(g.z_length, 2 * n * std::sin(std::numbers::pi / n), 1e-9);
  // The x and y planes cut the side in straight runs from cap to cap on both sides.
  EXPECT_NEAR(g.x_length, 4, 1e-9);
  EXPECT_NEAR(g.y_length, 4, 1e-9);
  for (std::size_t i = lines.size() - 2 * n; i < lines.size(); ++i) {
    EXPECT_EQ(std::fabs(lines[i][0].z), 1);
    EXPECT_EQ(lines[i][0].z, lines[i][1].z) << "a rim edge";
    EXPECT_NEAR(lines[i][0].distance(lines[i][1]), 2 * std::sin(std::numbers::pi / n), 1e-12);
  }
}

TEST(MeshAxisSections, CornersOnThePlane) {
  // A gentle roof folded along x = 0 (the box centre): the triangle with its third corner
  // above the plane contributes the ridge itself, the one with it below contributes nothing.
  const double h = 0.2;  // the faces meet with a cosine of 0.92: both curved
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0.5, h}, {0, 1, 0}, {-1, 0.5, h}};
  m.indices = {0, 1, 2, 0, 2, 3};
  auto lines = m.axis_sections();
  // x: the ridge; y: each triangle cut once; z: each triangle cut once; no border edges,
  // since every open edge belongs to a curved triangle.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (std::vector<Vec3>{{0, 0, 0}, {0, 1, 0}}));
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i][0].y, 0.5);
    EXPECT_EQ(lines[i][1].y, 0.5);
  }
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(lines[i][0].z, h / 2);
    EXPECT_EQ(lines[i][1].z, h / 2);
  }

  // Folded sharply, the two are flat: no sections, and all five edges border them.
  m.positions[1].z = m.positions[3].z = 2;
  EXPECT_EQ(m.axis_sections().size(), 4u + 1);
  // Nearly coplanar (cosine above 0.999999), they are flat too and the ridge is no border.
  m.positions[1].z = m.positions[3].z = 1e-4;
  EXPECT_EQ(m.axis_sections().size(), 4u);
}

}  // namespace
}  // namespace orvalinth::mesh
