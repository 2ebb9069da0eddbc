#include "orvalinth_dravelmont/polygons.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <map>

#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
namespace primitive = orvalinth_dravelmont::primitive;

TEST(PolygonsOf, ClosedBoxGivesTaggedTrianglesAndFaceAreas) {
  auto box = primitive::cuboid(1, 2, 3);
  ASSERT_TRUE(box);
  auto got = polygons_of(*box, 1, "the second solid", true, 1e-3);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->areas.size(), 6u);
  double total = 0;
  for (double a : got->areas) total += a;
  EXPECT_NEAR(total, 2 * (1 * 2 + 2 * 3 + 1 * 3), 1e-12);
  std::multiset<double> areas(got->areas.begin(), got->areas.end());
  EXPECT_EQ(areas.count(2), 2u);
  EXPECT_FALSE(got->polygons.empty());
  for (const Polygon& p : got->polygons) {
    EXPECT_EQ(p.solid, 1);
    EXPECT_EQ(p.flipped, 0);
    ASSERT_EQ(p.corners.size(), 3u);
    EXPECT_TRUE(p.corners[0].id);
    EXPECT_FALSE(p.corners[0].cut);
    EXPECT_NEAR(p.normal.length(), 1, 1e-15);
    // Exact positions stay where the mesh put them; every corner lies on the fragment's plane.
    for (const Corner& c : p.corners) EXPECT_NEAR(p.normal.dot(c.position), p.offset, 1e-12);
  }
  const FaceTriangles tri = face_triangles({}, got->polygons);
  EXPECT_TRUE(tri[0].empty());
  EXPECT_EQ(tri[1].size(), 6u);
}

TEST(PolygonsOf, ClosureCheckNamesWhatIsOpen) {
  auto box = primitive::cuboid(1, 1, 1);
  ASSERT_TRUE(box);
  TrimmedBrep open = *box;
  open.faces.erase(open.faces.begin());
  TrimmedBrep none = *box;
  none.faces.clear();
  TrimmedBrep turned = *box;  // every edge shared twice, one face meshed the wrong way round
  turned.faces[2].reversed = !turned.faces[2].reversed;
  const struct {
    const char* name;
    const TrimmedBrep* solid;
    std::string message;
  } cases[] = {
      {"a face missing", &open, "the first solid is not a closed solid: 4 edges border only one face"},
      {"no faces", &none, "the first solid is not a closed solid: it has no faces"},
      {"a face turned", &turned,
       "the first solid is not a closed solid: every edge is shared by two faces, but its mesh does not close -- a "
       "face turned the wrong way, or a crack at this tolerance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = polygons_of(*c.solid, 0, "the first solid", true, 1e-3);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), BuildError::Kind::not_closed);
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Without the check an open sheet passes, and nothing at all is a split of nothing.
  EXPECT_TRUE(polygons_of(open, 0, "the first solid", false, 1e-3));
  auto nothing = polygons_of(none, 0, "the first solid", false, 1e-3);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "the split of nothing leaves nothing");
}

TEST(PolygonsOf, TinyMovesOntoFacePlanesOnly) {
  // One face's plane moved off its edges by `shift`: its corners are snapped onto the planes that
  // meet there when the move is at most 0.001 of the tolerance.
  for (const double shift : {1e-9, 1e-4}) {
    SCOPED_TRACE(shift);
    auto box = primitive::cuboid(2, 2, 2);
    ASSERT_TRUE(box);
    TrimmedBrep moved = *box;
    auto& surface = *moved.surfaces[*moved.faces[0].surface];
    auto plane = std::get<geo::Plane>(surface);
    plane.frame.origin = plane.frame.origin + plane.frame.z * shift;
    surface = plane;
    const Vec3 n = plane.frame.z;
    const double d = n.dot(plane.frame.origin);
    auto got = polygons_of(moved, 0, "the first solid", true, 1e-3);
    ASSERT_TRUE(got);
    double worst = 0;
    for (const Polygon& p : got->polygons)
      if (p.face == 0)
        for (const Corner& c : p.corners) worst = std::fmax(worst, std::fabs(n.dot(c.position) - d));
    if (shift < 1e-6)
      EXPECT_LT(worst, 1e-14);
    else
      EXPECT_NEAR(worst, shift, 1e-12);
  }
}

TEST(PolygonPiece, NeedsThreeCornersWithArea) {
  Polygon parent;
  parent.normal = {0, 0, 1};
  parent.offset = 0;
  parent.face = 4;
  parent.solid = 1;
  parent.flipped = 1;
  auto corner = [](double x, double y) { return Corner{std::nullopt, {x, y, 0}, FaceTag{0, 2}}; };
  EXPECT_FALSE(Polygon::piece(parent, {corner(0, 0), corner(1, 0)}));
  EXPECT_FALSE(Polygon::piece(parent, {corner(0, 0), corner(1, 0), corner(2, 0)}));
  const auto got = Polygon::piece(parent, {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->corners.size(), 4u);
  EXPECT_EQ(got->tag(), (FaceTag{1, 4}));
  EXPECT_EQ(got->flipped, 1);
}

TEST(Vertices, FilingAndAdding) {
  Vertices pool(0.5);  // cells of 1
  const Vec3 p{0.2, 3.7, -0.5};
  EXPECT_EQ(pool.add(p), 0u);
  pool.took(p, 0);  // the same pair again: filed once
  pool.took(p, 7);  // another index: filed again
  EXPECT_EQ(pool.add(p), 1u);  // equal positions still get a new index
  ASSERT_EQ(pool.grid.size(), 1u);
  EXPECT_EQ(pool.grid.cell(0), (GridCell{0, 3, -1}));
  EXPECT_EQ(pool.grid.list(0).size(), 3u);
  ASSERT_NE(pool.grid.find({0, 3, -1}), nullptr);
  EXPECT_EQ(pool.grid.find({0, 3, -1}), &pool.grid.list(0));
  EXPECT_EQ(pool.grid.find({0, 3, 0}), nullptr);
  EXPECT_EQ(pool.seams.size(), 2u);
}

// Cells filed past several growths of the slot table, neighbours and far cells mixed: every list
// is found again whole under its own cell, cells never filed are not found, and the lists keep
// the order their cells were first filed.
TEST(Vertices, PoolCellsSurviveGrowth) {
  PoolCells grid;
  std::vector<GridCell> filed;
  for (std::int64_t x = -6; x <= 6; ++x)
    for (std::int64_t y = -6; y <= 6; ++y) filed.push_back({x, y, x * y});
  filed.push_back({std::numeric_limits<std::int64_t>::max(), 0, 0});
  filed.push_back({std::numeric_limits<std::int64_t>::min(), -1, 5});
  for (std::size_t k = 0; k < filed.size(); ++k)
    for (std::size_t n = 0; n <= k % 3; ++n) grid[filed[k]].emplace_back(Vec3{double(k), double(n), 0}, k);
  ASSERT_EQ(grid.size(), filed.size());
  for (std::size_t k = 0; k < filed.size(); ++k) {
    EXPECT_EQ(grid.cell(k), filed[k]);
    const auto* list = grid.find(filed[k]);
    ASSERT_NE(list, nullptr) << k;
    ASSERT_EQ(list->size(), k % 3 + 1) << k;
    for (std::size_t n = 0; n < list->size(); ++n) {
      EXPECT_EQ((*list)[n].second, k);
      EXPECT_EQ((*list)[n].first.y, double(n));
    }
  }
  EXPECT_EQ(grid.find({0, 0, 1}), nullptr);
  EXPECT_EQ(grid.find({7, 0, 0}), nullptr);
  EXPECT_EQ(PoolCells{}.find({0, 0, 0}), nullptr);
}

}  // namespace
