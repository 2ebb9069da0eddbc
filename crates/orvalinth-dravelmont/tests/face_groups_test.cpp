#include "orvalinth_dravelmont/face_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "boolean_stage_fixtures.hpp"

namespace {

using namespace boolean_stage_fixtures;

std::vector<FaceKey> keys_of(const Groups& groups) {
  std::vector<FaceKey> out;
  for (const auto& entry : groups) out.push_back(entry.first);
  return out;
}

std::set<FaceTag> sorted(const FaceTagSet& set) { return {set.begin(), set.end()}; }

std::set<FaceTag> all_faces(std::uint8_t solid, std::uint32_t count) {
  std::set<FaceTag> out;
  for (std::uint32_t f = 0; f < count; ++f) out.insert({solid, f});
  return out;
}

// A square fragment of side `side` in the plane z = 0, lower corner at `at`.
Polygon square(std::uint8_t solid, std::uint32_t face, const Vec3& at, double side, bool flipped = false) {
  Polygon p;
  for (const Vec3& d : {Vec3{0, 0, 0}, Vec3{side, 0, 0}, Vec3{side, side, 0}, Vec3{0, side, 0}})
    p.corners.push_back(Corner{std::nullopt, at + d, std::nullopt});
  p.normal = {0, 0, 1};
  p.solid = solid;
  p.face = face;
  p.flipped = flipped ? 1 : 0;
  return p;
}

TEST(FragmentGroups, KeysInOrderSolidFaceThenFlipped) {
  std::vector<Polygon> kept = {square(1, 0, {}, 1), square(0, 2, {}, 1, true), square(0, 2, {}, 1),
                               square(0, 1, {}, 1), square(0, 2, {2, 0, 0}, 1)};
  const Groups groups = group_fragments(std::move(kept));
  const std::vector<FaceKey> want = {{0, 1, false}, {0, 2, false}, {0, 2, true}, {1, 0, false}};
  EXPECT_EQ(keys_of(groups), want);
  // Within a group the fragments keep the order of the clipped list.
  const auto& two = groups.at({0, 2, false});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].corners[0].position, (Vec3{0, 0, 0}));
  EXPECT_EQ(two[1].corners[0].position, (Vec3{2, 0, 0}));
  EXPECT_DOUBLE_EQ(group_area(two), 2);
}

TEST(WholeFaces, AreaWithinBoundAndNeighboursSpreadRemoval) {
  // Faces 0-1-2 share edges in a chain, faces 3-4 form another shell; every face has area 1.
  const std::vector<double> areas = {1, 1, 1, 1, 1, 0};
  const std::array<std::vector<std::vector<orvalinth_brep::Index>>, 2> neighbours = {
      std::vector<std::vector<orvalinth_brep::Index>>{{1}, {0, 2}, {1}, {4}, {3}, {}}, {}};
  const double tolerance = 1;  // the bound is then 1e-6 of the area
  const struct {
    const char* name;
    double side_of_face_2;
    std::set<FaceTag> whole;
  } cases[] = {
      {"all whole", 1, all_faces(0, 5)},
      {"within the bound", std::sqrt(1 - 0.9e-6), all_faces(0, 5)},
      {"one face cut: its shell goes", std::sqrt(1 - 1.1e-6), {{0, 3}, {0, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Polygon> kept;
    for (std::uint32_t f = 0; f < 6; ++f) kept.push_back(square(0, f, {}, f == 2 ? c.side_of_face_2 : 1));
    const Groups groups = group_fragments(std::move(kept));
    // Face 5 has zero area and no neighbours: never whole.
    EXPECT_EQ(sorted(whole_faces_of(groups, {areas, {}}, neighbours, tolerance)), c.whole);
  }
}

// Slivers: small fragments of the first box's bottom face lying along the second box's face x = 5.
class Slivers : public ::testing::Test {
 protected:
  void SetUp() override {
    a = box(10, {-3, 0, 0});
    b = box(10);
    wall = plane_face(b, {1, 0, 0});
    ASSERT_NE(wall, ~0u);
  }
  // A thin fragment of face 0 of the first solid whose corners stand `depth` behind the wall
  // (negative: in front), the first of them `extra` farther; corners cut by the wall when `cut`.
  Polygon sliver(double depth, double extra = 0, bool cut = true) const {
    Polygon p;
    const double x = 5 - depth;
    for (const Vec3& q : {Vec3{x - extra, 0, 0}, Vec3{x, 1, 0}, Vec3{x, 1, 1e-3}})
      p.corners.push_back(Corner{std::nullopt, q, cut ? std::optional<FaceTag>(FaceTag{1, wall}) : std::nullopt});
    p.solid = 0;
    p.face = 0;
    return p;
  }
  std::size_t left_after(BooleanOp op, Polygon fragment, double face_area = 100) {
    const Coincidence coincidence;
    const FaceTriangles triangles;
    FaceGeometry geometry({&a, &b}, coincidence, triangles, tol);
    const std::vector<double> areas_a(6, face_area), areas_b(6, 100);
    Groups groups = group_fragments({std::move(fragment)});
    drop_slivers(groups, geometry, {areas_a, areas_b}, op, tol, eps_of(tol));
    return groups.size();
  }
  static constexpr double tol = 1e-3;
  TrimmedBrep a, b;
  std::uint32_t wall = 0;
};

TEST_F(Slivers, JoinDropsWhatLiesJustInsideTheOtherSolid) {
  const struct {
    const char* name;
    BooleanOp op;
    Polygon fragment;
    std::size_t left;
  } cases[] = {
      {"join: just behind the wall", BooleanOp::join, sliver(0.5 * tol), 0},
      {"join: one corner beyond the tolerance", BooleanOp::join, sliver(0.5 * tol, 0.6 * tol), 1},
      {"join: just in front", BooleanOp::join, sliver(-0.5 * tol), 1},
      {"join: no cut corners", BooleanOp::join, sliver(0.5 * tol, 0, false), 1},
      {"common: just in front", BooleanOp::common, sliver(-0.5 * tol), 0},
      {"common: just behind", BooleanOp::common, sliver(0.5 * tol), 1},
      {"cut, unflipped key: as a join", BooleanOp::cut, sliver(0.5 * tol), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(left_after(c.op, c.fragment), c.left);
  }
}

TEST_F(Slivers, GroupOfATenthOfAPercentStaysUntested) {
  const Polygon p = sliver(0.5 * tol);
  const double area = group_area(std::span(&p, 1));
  // The largest face area whose tenth of a percent the group still reaches, and the next double.
  double face = area / 0.001;
  while (0.001 * face > area) face = std::nextafter(face, 0.0);
  while (0.001 * std::nextafter(face, 1e300) <= area) face = std::nextafter(face, 1e300);
  EXPECT_EQ(left_after(BooleanOp::join, p, face), 1u);
  EXPECT_EQ(left_after(BooleanOp::join, p, std::nextafter(face, 1e300)), 0u);
}

// The stage through the real pipeline on boxes: keys, whole faces and what each solid keeps.
TEST(FaceSetupOfBoxes, KeysAndWholeFacesByOperation) {
  const auto whole_of = [](std::uint8_t solid) { return all_faces(solid, 6); };
  std::set<FaceTag> both = whole_of(0);
  both.merge(whole_of(1));
  const struct {
    const char* name;
    Vec3 centre;
    double side;
    BooleanOp op;
    std::size_t keys;
    std::size_t flipped;
    std::set<FaceTag> whole;
  } cases[] = {
      {"apart, join", {20, 0, 0}, 10, BooleanOp::join, 12, 0, both},
      {"apart, cut", {20, 0, 0}, 10, BooleanOp::cut, 6, 0, whole_of(0)},
      {"apart, common", {20, 0, 0}, 10, BooleanOp::common, 0, 0, {}},
      {"inside, cut", {0, 0, 0}, 2, BooleanOp::cut, 12, 6, both},
      {"inside, join", {0, 0, 0}, 2, BooleanOp::join, 6, 0, whole_of(0)},
      {"inside, common", {0, 0, 0}, 2, BooleanOp::common, 6, 0, whole_of(1)},
      // Overlapping: every face is cut or borders a cut face; coincident tops and bottoms leave
      // one face each.
      {"overlapping, join", {5, 5, 0}, 10, BooleanOp::join, 12, 0, {}},
      {"overlapping, cut", {5, 5, 0}, 10, BooleanOp::cut, 8, 2, {}},
      {"overlapping, common", {5, 5, 0}, 10, BooleanOp::common, 6, 0, {}},
      // Touching along a face: the two faces there vanish, so no face stays whole.
      {"touching, join", {10, 0, 0}, 10, BooleanOp::join, 10, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = stage(box(10), box(c.side, c.centre), c.op);
    auto got = s->set_up();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->keys.size(), c.keys);
    EXPECT_TRUE(std::is_sorted(got->keys.begin(), got->keys.end()));
    EXPECT_EQ(std::count_if(got->keys.begin(), got->keys.end(), [](const FaceKey& k) { return k.flipped; }),
              static_cast<std::ptrdiff_t>(c.flipped));
    EXPECT_EQ(sorted(got->whole_faces), c.whole);
    EXPECT_EQ(got->fine, 1e-6);
  }
}

TEST(FaceSetupOfBoxes, CutKeepsTheSecondSolidsInnerWallsFlipped) {
  const auto s = stage(box(10), box(10, {5, 5, 0}), BooleanOp::cut);
  auto got = s->set_up();
  ASSERT_TRUE(got);
  const std::uint32_t x0 = plane_face(s->b, {-1, 0, 0}), y0 = plane_face(s->b, {0, -1, 0});
  std::vector<FaceKey> second;
  for (const FaceKey& k : got->keys)
    if (k.solid == 1) second.push_back(k);
  std::vector<FaceKey> want = {{1, x0, true}, {1, y0, true}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(second, want);
  // Each inner wall keeps the quarter of its area that lies inside the first box.
  for (const FaceKey& k : second) EXPECT_NEAR(group_area(got->groups.at(k)), 50, 1e-9);
}

}  // namespace

namespace {

// A box less a cylinder standing through it, and a sphere less a sphere: curved faces through
// the stage. (The spheres are meshed coarsely: the trees of finely meshed convex solids take long
// to build.)
TEST(FaceSetupOfCurvedSolids, KeysAndCrossingVerticesOnBothSurfaces) {
  const struct {
    const char* name;
    TrimmedBrep a, b;
    double tolerance;
    std::size_t keys;
  } cases[] = {
      {"box less cylinder", moved(primitive::cuboid(100, 100, 50), {50, 50, 25}),
       moved(primitive::cylinder(20, 70), {50, 50, -10}), 1e-3, 7},
      {"sphere less sphere", *primitive::sphere(10), moved(primitive::sphere(6), {8, 0, 0}), 0.1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = stage(c.a, c.b, BooleanOp::cut, c.tolerance);
    auto got = s->set_up();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->keys.size(), c.keys);
    EXPECT_TRUE(got->whole_faces.empty());
    // Every key of the second solid is turned over; every crossing vertex lies on the exact
    // surfaces of the faces it lists, within the tolerance.
    for (const FaceKey& k : got->keys) EXPECT_EQ(k.flipped, k.solid == 1);
    std::size_t crossing = 0;
    for (const auto& [v, list] : got->welded.faces) {
      if (!on_both_solids(list)) continue;
      ++crossing;
      for (const FaceTag& f : list) {
        const auto surface = face_surface({&s->a, &s->b}, s->coincidence, f);
        ASSERT_TRUE(surface);
        const auto foot = nearest_on(*surface, got->welded.pool.positions[v]);
        ASSERT_TRUE(foot);
        EXPECT_LE(foot->distance(got->welded.pool.positions[v]), 2 * s->tolerance);
      }
    }
    EXPECT_GT(crossing, 10u);
  }
}

// A 100 x 100 sheet at z = 25 over the box split by the cylinder: one key inside the tool
// (flipped), one outside; a split never refuses a touching result.
TEST(FaceSetupOfASplitSheet, InsideAndOutsideKeys) {
  auto builder = orvalinth_dravelmont::Topology::with_weld_tolerance(1e-6);
  const std::vector<Vec3> corners = {{0, 0, 25}, {100, 0, 25}, {100, 100, 25}, {0, 100, 25}};
  ASSERT_TRUE(primitive::planar_face(builder, corners, true));
  TrimmedBrep sheet = std::move(builder).finish();
  const auto s = stage(std::move(sheet), moved(primitive::cylinder(20, 70), {50, 50, -10}), BooleanOp::split);
  auto got = s->set_up();
  ASSERT_TRUE(got) << got.error().message();
  const std::vector<FaceKey> want = {{0, 0, false}, {0, 0, true}};
  EXPECT_EQ(got->keys, want);
  const double disc = group_area(got->groups.at({0, 0, true}));
  EXPECT_NEAR(disc, 1256.637, 1.5);  // the mesh's polygon of the circle
  EXPECT_NEAR(disc + group_area(got->groups.at({0, 0, false})), 10000, 1e-6);
  EXPECT_TRUE(got->welded.mesh_vertices[1].empty());
}

}  // namespace
