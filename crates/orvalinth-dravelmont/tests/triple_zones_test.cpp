#include "orvalinth_dravelmont/triple_zones.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "boolean_stage_fixtures.hpp"
#include "orvalinth_dravelmont/face_groups.hpp"

namespace triple_zones_test {

using namespace orvalinth_dravelmont::boolean;
namespace triple = orvalinth_dravelmont::triple;
using boolean_stage_fixtures::plane_face;

// A block [0, 2]^3 (solid 0) whose faces in x = 0 and y = 0 share the edge along the z axis, and
// a block under z = 0 (solid 1) whose top face that edge crosses at the origin: a zone of radius 1
// round the origin, with one loop of each face running through it in the directions a closed
// solid gives them.
struct Zone {
  TrimmedBrep a = boolean_stage_fixtures::moved(orvalinth_dravelmont::primitive::cuboid(2, 2, 2), {1, 1, 1});
  TrimmedBrep b = boolean_stage_fixtures::moved(orvalinth_dravelmont::primitive::cuboid(4, 4, 2), {0, 0, -1});
  std::array<FaceTag, 3> tags{FaceTag{0, plane_face(a, {-1, 0, 0})}, FaceTag{0, plane_face(a, {0, -1, 0})},
                              FaceTag{1, plane_face(b, {0, 0, 1})}};
  Vertices pool{1e-7};
  std::vector<OutlinedFace> outlined;
  VertexFaces faces, wide;
  IndexSet corners;
  Coincidence coincidence;
  FaceTriangles triangles;
  orvalinth_dravelmont::triple::Triple zone{{0, 0, 0}, {}, 1, 0.5};

  Ring loop(std::initializer_list<Vec3> points) {
    Ring out;
    for (const Vec3& p : points) out.push_back(pool.add(p));
    return out;
  }

  Zone() {
    zone.faces = tags;
    outlined.push_back({{0, tags[0].face, false}, {loop({{0, 0, 3}, {0, 0, 0.3}, {0, 0.3, 0}, {0, 3, 0}, {0, 3, 3}})}});
    outlined.push_back({{0, tags[1].face, false}, {loop({{3, 0, 3}, {3, 0, 0}, {0.3, 0, 0}, {0, 0, 0.3}, {0, 0, 3}})}});
    outlined.push_back({{1, tags[2].face, false}, {loop({{3, 3, 0}, {0, 3, 0}, {0, 0.3, 0}, {0.3, 0, 0}, {3, 0, 0}})}});
  }

  // The trace lines the rebuild writes.
  std::string run() {
    ::setenv("ORVALINTH_BOOL_WHY", "", 1);
    FaceGeometry geometry({&a, &b}, coincidence, triangles, 1e-3);
    ::testing::internal::CaptureStderr();
    rebuild_triple_zones({&zone, 1}, outlined, pool, faces, 1e-3, corners, wide, geometry);
    ::unsetenv("ORVALINTH_BOOL_WHY");
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(TripleZones, LoopsRunAlongTheThreeExactCurvesThroughOnePoint) {
  Zone z;
  // A fourth loop of the top face lies wholly inside the zone and goes.
  z.outlined[2].loops.push_back(z.loop({{0.2, 0.2, 0}, {0.4, 0.2, 0}, {0.2, 0.4, 0}}));
  const std::size_t before = z.pool.positions.size();
  EXPECT_EQ(z.run(), "[bool-why] triple Vec3 { x: 0.0, y: 0.0, z: 0.0 } r 1.000: rebuilt in [(0, " +
                         std::to_string(z.tags[0].face) + "), (0, " + std::to_string(z.tags[1].face) + "), (1, " +
                         std::to_string(z.tags[2].face) + ")]\n");
  // The point and two samples on each curve (r / spacing = 2, straight lines do not sag).
  ASSERT_EQ(z.pool.positions.size(), before + 7);
  const PoolIndex v = before;
  auto at = [&](PoolIndex i) { return z.pool.positions[i]; };
  EXPECT_EQ(at(v), (Vec3{0, 0, 0}));
  // Curve 0 (x = 0, y = 0) up the z axis, from the zone's boundary inwards; curve 1 (x = 0, z = 0)
  // along y; curve 2 (y = 0, z = 0) along x.
  const Vec3 expected[] = {{0, 0, 1}, {0, 0, 0.5}, {0, 1, 0}, {0, 0.5, 0}, {1, 0, 0}, {0.5, 0, 0}};
  for (int k = 0; k < 6; ++k) EXPECT_LT((at(v + 1 + k) - expected[k]).length(), 1e-9) << k;
  // The x = 0 face comes in down curve 0, passes the point and leaves along curve 1; its two
  // vertices in the zone are gone and the rest follow on.
  const Ring& first = z.outlined[0].loops[0];
  EXPECT_EQ(first, (Ring{v + 1, v + 2, v, v + 4, v + 3, 3, 4, 0}));
  EXPECT_EQ(z.outlined[1].loops[0], (Ring{v + 5, v + 6, v, v + 2, v + 1, 9, 5, 6}));
  ASSERT_EQ(z.outlined[2].loops.size(), 1u);
  EXPECT_EQ(z.outlined[2].loops[0], (Ring{v + 3, v + 4, v, v + 6, v + 5, 14, 10, 11}));
  // Faces and corners of the new vertices: the point on all three, a curve's points on its two
  // (in the second map only where the two belong to different solids).
  EXPECT_EQ(z.faces.at(v), (std::vector<FaceTag>{z.tags[0], z.tags[1], z.tags[2]}));
  EXPECT_EQ(z.faces.at(v + 1), (std::vector<FaceTag>{z.tags[0], z.tags[1]}));
  EXPECT_FALSE(z.wide.contains(v + 1));
  EXPECT_EQ(z.wide.at(v + 3), (std::vector<FaceTag>{z.tags[0], z.tags[2]}));
  for (PoolIndex i = v; i < v + 7; ++i) EXPECT_TRUE(z.corners.contains(i));
}

TEST(TripleZones, RefusedZonesChangeNothing) {
  const struct {
    const char* name;
    std::function<void(Zone&)> spoil;
    std::string why;  // after "[bool-why] triple Vec3 { x: 0.0, y: 0.0, z: 0.0 }: "
  } cases[] = {
      {"a fourth face reaches in",
       [](Zone& z) { z.outlined.push_back({{1, 99, false}, {z.loop({{0.5, 0.5, 0.5}, {5, 5, 5}, {5, 0, 5}})}}); },
       "face (1, 99), not one of its three, reaches into its zone"},
      {"a face without a vertex inside", [](Zone& z) { z.outlined[2].loops = {z.loop({{3, 3, 0}, {3, 4, 0}, {4, 3, 0}})}; },
       "face (1, %2) passes its zone 0 times"},
      {"a face passing twice",
       [](Zone& z) { z.outlined[1].loops.push_back(z.loop({{0.5, 0, 0.5}, {3, 0, 2}, {2, 0, 3}})); },
       "face (0, %1) passes its zone 2 times"},
      {"a face coming in and leaving along one curve",
       [](Zone& z) { z.outlined[0].loops = {z.loop({{0, 0, 3}, {0, 0, 0.3}, {0, 0.1, 0.5}, {0, 0.1, 3}})}; },
       "face (0, %0) comes in and leaves along one curve"},
      {"faces leaving one curve opposite ways",
       [](Zone& z) { z.outlined[1].loops = {z.loop({{-3, 0, 3}, {-3, 0, 0}, {-0.3, 0, 0}, {0, 0, 0.3}, {0, 0, 3}})}; },
       "two faces leave along curve 2 opposite ways"},
      {"a curve come in along twice",
       [](Zone& z) { z.outlined[1].loops[0] = Ring(z.outlined[1].loops[0].rbegin(), z.outlined[1].loops[0].rend()); },
       "curve 0 is come in along 2 times and left along 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Zone z;
    c.spoil(z);
    const auto outlined = z.outlined;
    const std::size_t pool_size = z.pool.positions.size();
    std::string why = c.why;
    for (int i = 0; i < 3; ++i) {
      const std::string mark = "%" + std::to_string(i);
      if (const auto at = why.find(mark); at != std::string::npos) why.replace(at, 2, std::to_string(z.tags[i].face));
    }
    EXPECT_EQ(z.run(), "[bool-why] triple Vec3 { x: 0.0, y: 0.0, z: 0.0 }: " + why + ", left as it was\n");
    EXPECT_EQ(z.pool.positions.size(), pool_size);
    EXPECT_TRUE(z.faces.empty() && z.wide.empty() && z.corners.empty());
    for (std::size_t e = 0; e < outlined.size(); ++e) EXPECT_EQ(z.outlined[e].loops, outlined[e].loops);
  }
}

TEST(TripleZones, SilentWithoutTheSwitchAndForSurfacesItCannotTrace) {
  // A face tag past its solid: no surface, refused without a line.
  Zone z;
  z.zone.faces[2] = FaceTag{1, 999};
  EXPECT_EQ(z.run(), "");
  EXPECT_EQ(z.outlined[0].loops[0].size(), 5u);
  // With the switch unset the rebuild is the same and writes nothing.
  Zone quiet, loud;
  FaceGeometry geometry({&quiet.a, &quiet.b}, quiet.coincidence, quiet.triangles, 1e-3);
  ::testing::internal::CaptureStderr();
  rebuild_triple_zones({&quiet.zone, 1}, quiet.outlined, quiet.pool, quiet.faces, 1e-3, quiet.corners, quiet.wide,
                       geometry);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(loud.run(), "");
  for (std::size_t e = 0; e < 3; ++e) EXPECT_EQ(quiet.outlined[e].loops, loud.outlined[e].loops);
}

}  // namespace triple_zones_test
