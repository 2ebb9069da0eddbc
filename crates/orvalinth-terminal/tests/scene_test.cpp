// The viewer's scene model and its simplified copy.
#include "scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvalinth_terminal {
namespace {

// Exercises how meshes and polylines are added to a Scene and how cluster() derives a reduced copy
// from one. Added points are stored relative to a shared origin, and each kept triangle leads
// through triangle_mesh to a mesh and through mesh_colour to an entry in colours, so most checks
// follow that chain or the vertex numbering below it. The clustering tests build dense plates with
// add_plate and compare the copy with its source. The last one covers the copy kept inside the
// scene, which stays valid until the next add.
constexpr double shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e7, 1e7, 1e7, 1};

TEST(TerminalSceneAddMesh, FirstPointBecomesTheOrigin) {
  Scene s;
  const std::vector<float> pos = {0, 0, 0, 0.001f, 0, 0, 0, 0.001f, 0};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  // The matrix is column-major, so elements 12 to 14 of shift hold the translation and the first
  // vertex lands at 1e7 on each axis.
  s.add_mesh(pos, nullptr, 0, idx, shift, std::nullopt);
  ASSERT_TRUE(s.origin.has_value());
  EXPECT_EQ((*s.origin)[0], 1e7);
  EXPECT_EQ(s.positions[0].x, 0.0f);
  // Floats near 1e7 are a whole unit apart, so this 0.001 step survives only because the origin is
  // subtracted in double precision before narrowing.
  EXPECT_NEAR(s.positions[1].x, 0.001f, 1e-9);
  // Another mesh is stored relative to the same origin.
  s.add_mesh(pos, nullptr, 0, idx, nullptr, std::nullopt);
  // Without a matrix the second mesh starts at world 0, which is 0 - 1e7 relative to the origin
  // the first mesh fixed. Index 3 is its first vertex, after the three of the first mesh.
  EXPECT_FLOAT_EQ(s.positions[3].x, -1e7f);
}

TEST(TerminalSceneAddMesh, TooLittleDataChangesNothing) {
  Scene s;
  const std::vector<float> two = {1, 2};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  // Two floats do not make one vertex, and below two indices do not make one triangle. Either way
  // the call must return before it registers a mesh or fixes the origin, or a later mesh would
  // inherit an origin taken from nothing.
  s.add_mesh(two, nullptr, 0, idx, nullptr, std::nullopt);
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<std::uint32_t> two_idx = {0, 1};
  s.add_mesh(pos, nullptr, 0, two_idx, nullptr, std::nullopt);
  EXPECT_TRUE(s.positions.empty());
  EXPECT_TRUE(s.mesh_colour.empty());
  EXPECT_FALSE(s.origin.has_value());
}

TEST(TerminalSceneAddMesh, IncompleteTailsAndBadTriplesAreSkipped) {
  Scene s;
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 7};  // 10 floats: 3 vertices
  // The leftover 9 would be out of range for three vertices, so it must be dropped as a tail and
  // never looked up.
  const std::vector<std::uint32_t> idx = {0, 1, 2, 2, 1, 0, 9};   // 7 values: 2 triangles
  s.add_mesh(pos, nullptr, 0, idx, nullptr, std::nullopt);
  EXPECT_EQ(s.positions.size(), 3u);
  EXPECT_EQ(s.triangles.size(), 2u);

  Scene t;
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // With four vertices the valid indices are 0 to 3, so the triple 0, 1, 5 is dropped whole while
  // the one after it is kept.
  const std::vector<std::uint32_t> bad = {0, 1, 2, 0, 1, 5, 0, 2, 3};
  t.add_mesh(quad, nullptr, 0, bad, nullptr, std::nullopt);
  ASSERT_EQ(t.triangles.size(), 2u);
  EXPECT_EQ(t.triangles[1], (std::array<std::uint32_t, 3>{0, 2, 3}));
  // There is one entry per kept triangle, so this list must skip the bad triple too or it would
  // fall out of step with triangles.
  EXPECT_EQ(t.triangle_mesh, (std::vector<std::uint32_t>{0, 0}));
}

TEST(TerminalSceneAddMesh, ColoursAreSharedAndDefaulted) {
  Scene s;
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  s.add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{1, 2, 3});
  s.add_mesh(pos, nullptr, 0, idx, nullptr, std::nullopt);
  s.add_mesh(pos, nullptr, 0, idx, nullptr, Rgb{1, 2, 3});
  // The third mesh finds {1, 2, 3} already listed and reuses index 0; the mesh without a colour
  // adds the default grey as index 1.
  EXPECT_EQ(s.colours, (std::vector<Rgb>{{1, 2, 3}, {186, 190, 200}}));
  EXPECT_EQ(s.mesh_colour, (std::vector<std::uint32_t>{0, 1, 0}));
  // Sharing a colour does not merge meshes: the first and third keep separate mesh numbers
  // although both use colour 0.
  EXPECT_EQ(s.triangle_mesh, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(TerminalSceneAddMesh, ManyColoursKeepTheirOwnIndex) {
  // Past 65,536 distinct colours every mesh still refers to its own colour.
  Scene s;
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  for (std::uint32_t i = 0; i < 65600; ++i) {
    s.add_mesh(pos, nullptr, 0, idx, nullptr,
               Rgb{static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                   static_cast<std::uint8_t>(i)});
  }
  ASSERT_EQ(s.colours.size(), 65600u);
  EXPECT_EQ(s.mesh_colour.back(), 65599u);
  // 65599 is 0x1003F, so its bytes are 1, 0 and 63. An index cut to 16 bits would wrap to 63 and
  // pick the colour {0, 0, 63} instead.
  EXPECT_EQ(s.colours[s.mesh_colour[65599]], (Rgb{1, 0, 63}));
}

TEST(TerminalSceneAddMesh, NormalsGivenComputedOrDefaulted) {
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  {
    Scene s;  // computed from the triangle; the unused vertex points down
    s.add_mesh(pos, nullptr, 0, idx, nullptr, std::nullopt);
    // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), so counter-clockwise
    // winding gives +z.
    EXPECT_FLOAT_EQ(s.normals[0].z, 1.0f);
    EXPECT_FLOAT_EQ(s.normals[3].z, -1.0f);
  }
  {
    Scene s;  // too few normals given: ignored
    // Four vertices need twelve floats; with three the whole array is ignored and normals are
    // computed from the triangles.
    const std::vector<float> few = {1, 0, 0};
    s.add_mesh(pos, few.data(), few.size(), idx, nullptr, std::nullopt);
    EXPECT_FLOAT_EQ(s.normals[0].z, 1.0f);
  }
  {
    Scene s;  // given normals are transformed by the linear part and normalised; zero -> down
    const std::vector<float> given = {2, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1};
    // The first two columns swap x and y, so (2, 0, 0) becomes (0, 2, 0) and then the unit vector
    // (0, 1, 0). The translation of 9 must not enter, since a normal is a direction.
    const double swap_xy[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1};
    s.add_mesh(pos, given.data(), given.size(), idx, swap_xy, std::nullopt);
    EXPECT_FLOAT_EQ(s.normals[0].y, 1.0f);
    EXPECT_FLOAT_EQ(s.normals[1].z, -1.0f);
    EXPECT_FLOAT_EQ(s.normals[2].x, 1.0f);
  }
}

TEST(TerminalSceneAddMesh, ProjectiveRowIsIgnoredAndNaNLeavesBounds) {
  Scene s;
  // Elements 3, 7, 11 and 15 form the bottom row in column-major order. If it were applied, the
  // point (1, 2, 3) would be divided by 5 + 10 + 15 + 9 = 39, and z would not stay 3.
  const double m[16] = {1, 0, 0, 5, 0, 1, 0, 5, 0, 0, 1, 5, 0, 0, 0, 9};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> pos = {0, 0, 0, 1, 2, 3, nan, 0, 0};
  const std::vector<std::uint32_t> idx = {0, 1, 2};
  s.add_mesh(pos, nullptr, 0, idx, m, std::nullopt);
  EXPECT_EQ(s.positions[1].z, 3.0f);
  EXPECT_EQ(s.bounds_max.x, 1.0f);
  EXPECT_EQ(s.bounds_min.x, 0.0f);
  // The NaN vertex is still stored, which keeps the indices of its neighbours right, but it does
  // not widen or spoil the bounds.
  EXPECT_TRUE(std::isnan(s.positions[2].x));
}

TEST(TerminalSceneAddPolylines, CountsConsumePointsAndShortLinesDrop) {
  Scene s;
  std::vector<float> pts;
  for (int i = 0; i < 6; ++i) pts.insert(pts.end(), {float(i), 0, 0});
  // The counts walk through the six points in order: points 0 to 2 form the first line, point 3 is
  // used up by a line too short to keep, and points 4 and 5 form the last.
  const std::vector<std::uint32_t> counts = {3, 1, 2};
  s.add_polylines(pts, counts, nullptr, Rgb{9, 9, 9});
  ASSERT_EQ(s.polylines.size(), 2u);
  EXPECT_EQ(s.polylines[0].start, 0u);
  EXPECT_EQ(s.polylines[0].count, 3u);
  // start indexes the stored points, not the input, so the second kept line begins at 3 although
  // its first input point was number 4.
  EXPECT_EQ(s.polylines[1].start, 3u);
  EXPECT_EQ(s.polyline_points[3].x, 4.0f);  // point 3 was skipped
  EXPECT_EQ(s.polylines[1].colour, (Rgb{9, 9, 9}));
  const std::vector<std::uint32_t> too_many = {7};
  // Seven points are asked for and six exist, so the counts contradict the data and the call
  // throws.
  EXPECT_THROW(s.add_polylines(pts, too_many, nullptr, std::nullopt), InternalFault);
}

// A flat plate of n x n quads in the xy plane, facing +z, on [0, 1] x [0, 1].
void add_plate(Scene& s, int n, float z, bool flip, Rgb colour) {
  std::vector<float> pos;
  std::vector<std::uint32_t> idx;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) pos.insert(pos.end(), {float(i) / n, float(j) / n, z});
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // Vertices run row by row with n + 1 in each, so a is the lower left corner, b its right
      // neighbour, d the one above a and c the one above b. For n = 300 the first quad is 0, 1,
      // 302, 301.
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      if (flip) {
        // Reversing the winding turns the computed normals to -z, as add_mesh is given none.
        idx.insert(idx.end(), {a, c, b, a, d, c});
      } else {
        idx.insert(idx.end(), {a, b, c, a, c, d});
      }
    }
  }
  s.add_mesh(pos, nullptr, 0, idx, nullptr, colour);
}

TEST(TerminalSceneCluster, PlateCollapsesIntoGridCells) {
  Scene s;
  add_plate(s, 300, 0, false, Rgb{1, 1, 1});
  auto simple = cluster(s, 1.0f / 128);
  ASSERT_NE(simple, nullptr);
  EXPECT_LE(simple->positions.size(), 129u * 129u);  // cells 0 to 128 on each side
  // This allows at most half of the 180,000 source triangles, written without a division so that
  // nothing is rounded away.
  EXPECT_LT(simple->triangles.size() * 2, s.triangles.size() + 1);
  EXPECT_EQ(simple->bounds_max.x, s.bounds_max.x);
  EXPECT_TRUE(simple->title.empty());
}

TEST(TerminalSceneCluster, MeshesAndFacingsStaySeparate) {
  Scene s;
  add_plate(s, 300, 0, false, Rgb{1, 1, 1});
  add_plate(s, 300, 0, true, Rgb{1, 1, 1});  // same place, other facing, other mesh
  add_plate(s, 300, 0, false, Rgb{200, 0, 0});
  auto simple = cluster(s, 1.0f / 128);
  ASSERT_NE(simple, nullptr);
  // Every surviving triangle keeps its mesh, and clusters never mix meshes.
  std::vector<std::uint32_t> owner(simple->positions.size(), 0xFFFFFFFFu);
  for (std::size_t t = 0; t < simple->triangles.size(); ++t) {
    for (const std::uint32_t v : simple->triangles[t]) {
      if (owner[v] == 0xFFFFFFFFu) owner[v] = simple->triangle_mesh[t];
      EXPECT_EQ(owner[v], simple->triangle_mesh[t]);
    }
  }
  EXPECT_EQ(simple->mesh_colour, s.mesh_colour);
  EXPECT_EQ(simple->colours, s.colours);
}

TEST(TerminalSceneCluster, CoarseMeshIsNotWorthACopy) {
  Scene s;
  add_plate(s, 4, 0, false, Rgb{1, 1, 1});
  // Vertices 0.25 apart never share a cell 1/128 wide, so nothing would merge. Callers must expect
  // a null result.
  EXPECT_EQ(cluster(s, 1.0f / 128), nullptr);
}

TEST(TerminalSceneCluster, CopyIsBuiltOncePerSceneState) {
  Scene s;
  add_plate(s, 300, 0, false, Rgb{1, 1, 1});
  const Scene* first = s.simplified_copy(1.0f / 128);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s.simplified_copy(0.5f), first);  // kept, whatever the later cell
  const std::vector<std::uint32_t> none;
  s.add_polylines({}, none, nullptr, std::nullopt);  // even an empty add resets it
  const Scene* again = s.simplified_copy(0.5f);      // rebuilt with the new cell
  ASSERT_NE(again, nullptr);
  // With a cell of 0.5 the coordinates 0 to 1 fall into cells 0, 1 and 2, giving at most 3 x 3
  // vertices.
  EXPECT_LE(again->positions.size(), 9u);
}

}  // namespace
}  // namespace orvalinth_terminal
