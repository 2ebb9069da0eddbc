// Isocurves, free curves and their Bezier forms, edges drawn from GPU surfaces with their
// colours, and the mesh writers' extensions, through the exports, on the hinge read from STEP: a
// post (a cylinder solid with its top circle drawn red) and an arm of two free lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "scene_handle.hpp"

namespace {

using Closer = capi_test::SceneCloser;
using Opened = std::unique_ptr<OrvalinthScene, Closer>;

struct Hinge {
  Opened scene;
  std::uint32_t post = ORVALINTH_NONE;           // the cylinder solid
  std::uint32_t arm[2] = {ORVALINTH_NONE, ORVALINTH_NONE};  // the lines along x (3 long) and z (2 long)
};

Hinge hinge() {
  Hinge h;
  const std::string path = std::string(ORVALINTH_TEST_FIXTURES) + "/hinge_kinematics.stp";
  h.scene.reset(orvalinth_open(path.c_str(), nullptr));
  EXPECT_TRUE(h.scene) << orvalinth_last_error();
  if (!h.scene) return h;
  for (std::uint32_t n = 0; n < orvalinth_node_count(h.scene.get()); ++n) {
    const std::string id = orvalinth_node_id(h.scene.get(), n);
    if (id == "#250") h.post = n;
    if (id == "#301") h.arm[0] = n;
    if (id == "#302") h.arm[1] = n;
  }
  EXPECT_NE(h.post, ORVALINTH_NONE);
  EXPECT_NE(h.arm[0], ORVALINTH_NONE);
  EXPECT_NE(h.arm[1], ORVALINTH_NONE);
  return h;
}

// Whether every point of the polylines lies on the post's wall or caps: within radius 1 of the z
// axis, between heights 0 and 2.
bool on_the_post(const OrvalinthPolylines& p) {
  for (std::uint32_t i = 0; i < p.point_count; ++i) {
    const float* q = p.points + 3 * i;
    if (std::hypot(q[0], q[1]) > 1 + 1e-4 || q[2] < -1e-4 || q[2] > 2 + 1e-4) return false;
  }
  return true;
}

// Whether every point lies on the wall itself (radius 1).
bool on_the_wall(const float* points, std::uint32_t count, double tolerance) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (std::fabs(std::hypot(points[3 * i], points[3 * i + 1]) - 1) > tolerance) return false;
  return true;
}

TEST(Curves, IsocurvesRunOnTheWallNotAlongTheFreeCurves) {
  auto h = hinge();
  ASSERT_TRUE(h.scene);
  OrvalinthScene* s = h.scene.get();
  const OrvalinthPolylines iso = orvalinth_node_isocurves(s, h.post);
  ASSERT_GT(iso.polyline_count, 0u);
  std::uint32_t counted = 0;
  for (std::uint32_t i = 0; i < iso.polyline_count; ++i) counted += iso.point_counts[i];
  EXPECT_EQ(counted, iso.point_count);
  EXPECT_TRUE(on_the_post(iso));
  // Lines along the wall: some points lie off both caps.
  bool inside = false;
  for (std::uint32_t i = 0; i < iso.point_count; ++i) inside = inside || (iso.points[3 * i + 2] > 0.1 && iso.points[3 * i + 2] < 1.9);
  EXPECT_TRUE(inside);
  // The solid has no free curves; the lines have no surfaces.
  EXPECT_EQ(orvalinth_node_curves(s, h.post).polyline_count, 0u);
  EXPECT_EQ(orvalinth_node_isocurves(s, h.arm[0]).polyline_count, 0u);
  EXPECT_EQ(orvalinth_node_curves(s, h.arm[0]).polyline_count, 1u);
  // Asked again, the same arrays.
  EXPECT_EQ(orvalinth_node_isocurves(s, h.post).points, iso.points);
}

TEST(Curves, SurfaceIsocurvesComeFromTheGpuSurfaces) {
  auto h = hinge();
  ASSERT_TRUE(h.scene);
  OrvalinthScene* s = h.scene.get();
  const OrvalinthPolylines iso = orvalinth_node_surface_isocurves(s, h.post);
  ASSERT_GT(iso.polyline_count, 0u);
  EXPECT_TRUE(on_the_post(iso));
  // The caps are planes and draw none: every isocurve point lies on the wall.
  EXPECT_TRUE(on_the_wall(iso.points, iso.point_count, 1e-4));
  EXPECT_EQ(orvalinth_node_surface_isocurves(s, h.arm[0]).polyline_count, 0u);
}

TEST(Curves, FreeCurvesAsBeziers) {
  auto h = hinge();
  ASSERT_TRUE(h.scene);
  OrvalinthScene* s = h.scene.get();
  struct Case {
    std::uint32_t node;
    float end[3];
  } cases[] = {{h.arm[0], {3, 0, 0}}, {h.arm[1], {0, 0, 2}}};
  for (const Case& c : cases) {
    const OrvalinthBeziers b = orvalinth_node_curve_beziers(s, c.node);
    ASSERT_EQ(b.segment_count, 1u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(b.points[k], 0.0f);            // P0 at the origin of the arm's frame
      EXPECT_NEAR(b.points[9 + k], c.end[k], 1e-6);  // P3 at the line's end
    }
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(b.weights[k], 1.0f);
  }
  EXPECT_EQ(orvalinth_node_curve_beziers(s, h.post).segment_count, 0u);
}

TEST(Curves, IsocurveBeziersInBothPrecisions) {
  auto h = hinge();
  ASSERT_TRUE(h.scene);
  OrvalinthScene* s = h.scene.get();
  const OrvalinthBeziers b32 = orvalinth_node_isocurve_beziers(s, h.post);
  const OrvalinthBeziers64 b64 = orvalinth_node_isocurve_beziers64(s, h.post);
  ASSERT_GT(b32.segment_count, 0u);
  ASSERT_EQ(b64.segment_count, b32.segment_count);
  for (std::uint32_t i = 0; i < 12 * b64.segment_count; ++i) EXPECT_EQ(b32.points[i], static_cast<float>(b64.points[i]));
  for (std::uint32_t i = 0; i < 4 * b64.segment_count; ++i) EXPECT_EQ(b32.weights[i], static_cast<float>(b64.weights[i]));
  // Each segment starts and ends on the wall.
  for (std::uint32_t i = 0; i < b64.segment_count; ++i) {
    const double* p = b64.points + 12 * i;
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1, 1e-9);
    EXPECT_NEAR(std::hypot(p[9], p[10]), 1, 1e-9);
  }
  // Not the free curves: the arm, which has only those, has no isocurves.
  EXPECT_EQ(orvalinth_node_isocurve_beziers(s, h.arm[0]).segment_count, 0u);
  EXPECT_EQ(orvalinth_node_isocurve_beziers64(s, h.arm[0]).segment_count, 0u);
}

TEST(Curves, SurfaceEdgeColoursPairWithTheSurfaceEdges) {
  auto h = hinge();
  ASSERT_TRUE(h.scene);
  OrvalinthScene* s = h.scene.get();
  // Colours first: the edges asked afterwards are the ones they pair with.
  const OrvalinthColors colours = orvalinth_node_surface_edge_colors(s, h.post);
  const OrvalinthPolylines edges = orvalinth_node_surface_edges(s, h.post);
  ASSERT_GT(edges.polyline_count, 0u);
  ASSERT_EQ(colours.count, edges.polyline_count);
  std::uint32_t red = 0, first = 0;
  for (std::uint32_t i = 0; i < colours.count; ++i) {
    const float* c = colours.rgba + 4 * i;
    const bool is_red = c[0] == 1 && c[1] == 0 && c[2] == 0 && c[3] == 1;
    if (is_red) {
      ++red;
      // The red polyline is the top circle.
      for (std::uint32_t k = 0; k < edges.point_counts[i]; ++k) EXPECT_NEAR(edges.points[3 * (first + k) + 2], 2, 1e-5);
    } else {
      EXPECT_LT(c[3], 0);  // no colour of its own
    }
    first += edges.point_counts[i];
  }
  EXPECT_EQ(red, 1u);
  // Lines without surfaces have no surface edges, hence no colours.
  EXPECT_EQ(orvalinth_node_surface_edge_colors(s, h.arm[0]).count, 0u);
  EXPECT_EQ(orvalinth_node_surface_edge_colors(s, h.arm[0]).rgba, nullptr);
}

TEST(Curves, NoSceneOrNoNodeGivesZeroRecords) {
  auto h = hinge();
  ASSERT_TRUE(h.scene);
  for (OrvalinthScene* s : {static_cast<OrvalinthScene*>(nullptr), h.scene.get()}) {
    const std::uint32_t node = s ? orvalinth_node_count(s) : 0;
    EXPECT_EQ(orvalinth_node_isocurves(s, node).points, nullptr);
    EXPECT_EQ(orvalinth_node_surface_isocurves(s, node).points, nullptr);
    EXPECT_EQ(orvalinth_node_surface_edge_colors(s, node).rgba, nullptr);
    EXPECT_EQ(orvalinth_node_curve_beziers(s, node).segment_count, 0u);
    EXPECT_EQ(orvalinth_node_isocurve_beziers(s, node).points, nullptr);
    EXPECT_EQ(orvalinth_node_isocurve_beziers64(s, node).points, nullptr);
  }
}

TEST(MeshFormats, EachWriterHasItsFileExtension) {
  const char* expected[] = {"stl", "stl", "msh", "glb", "gltf", "obj"};
  ASSERT_EQ(orvalinth_mesh_format_count(), 6u);
  for (std::uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(orvalinth_mesh_format(i));
    EXPECT_STREQ(orvalinth_mesh_format_extension(i), expected[i]);
    // The same text on every call.
    EXPECT_EQ(orvalinth_mesh_format_extension(i), orvalinth_mesh_format_extension(i));
  }
  EXPECT_EQ(orvalinth_mesh_format_extension(6), nullptr);
  EXPECT_EQ(orvalinth_mesh_format_extension(0xFFFFFFFFu), nullptr);
}

}  // namespace
