// Merging flush faces: face readers, shapes, the touching test, groups merged into one face with
// their straight-edge vertices removed, and bodies with nothing to merge left as they are.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "take_back_fixtures.hpp"

namespace flush_test {

namespace flush = orvalinth_dravelmont::flush;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;
using orvalinth_dravelmont::CurveSlots;
using orvalinth_dravelmont::Topology;
constexpr double flush_pi = std::numbers::pi;

// Volume and area taken from a single mesh, so a mismatch between the two can't come from two
// different triangulations.
struct Measured {
  double volume, area;
};

// Meshes at a chord tolerance of 1e-3. Flat-faced bodies lose nothing by that, so the callers
// compare them to 1e-6; a curved wall is cut by its facets, so the cylinder test allows a relative
// margin instead.
Measured measured(const TrimmedBrep& body) {
  const auto mesh = body.mesh(1e-3, 0);
  return {mesh.signed_volume(), orvalinth_test::area_of(mesh)};
}

// Reads the faces back from the finished body and adds up the points of all loops of one face. The
// read result is dereferenced unchecked, so the body must have a surface in each face's slot and
// the face index must be in range.
std::size_t points_of(const TrimmedBrep& body, Index face) {
  auto faces = flush::read_faces(body);
  std::size_t n = 0;
  for (const auto& loop : (*faces)[face].loops) n += loop.points.size();
  return n;
}

// Each cube gives up the face where they join, hence 2 x 5 = 10 faces. The four long sides then
// merge in pairs and the two ends stay, 4 + 2 = 6. The finished box measures 20 x 10 x 10: volume
// 2000, area 4 x 200 + 2 x 100 = 1000.
TEST(MergeFlush, TwoJoinedCubesBecomeOneBoxOfSixFourCorneredFaces) {
  const TrimmedBrep joined = take_back_fixtures::cube_row(2);
  ASSERT_EQ(joined.faces.size(), 10u);
  const Measured before = measured(joined);
  auto merged = flush::rebuilt(joined);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->faces.size(), 6u);
  for (Index f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(merged->faces[f].loops.size(), 1u);
    // Two squares merged along a side still carry the seam's two end points on their long edges,
    // six points in all. Four points show that these straight-edge vertices were removed as well.
    EXPECT_EQ(points_of(*merged, f), 4u);
  }
  const Measured after = measured(*merged);
  EXPECT_NEAR(after.volume, 2000, 1e-6);
  EXPECT_NEAR(after.area, 1000, 1e-6);
  EXPECT_NEAR(before.volume, after.volume, 1e-6);
  orvalinth_test::expect_closed_outward(merged->mesh(1e-3, 0));
}

// With nothing to merge, rebuilt gives an empty result and merge_flush hands back the body it was
// given. The edge points are compared exactly, so even a rounding change from rebuilding the
// geometry would fail here.
TEST(MergeFlush, ABodyWithoutFlushNeighboursComesBackUnchanged) {
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  EXPECT_FALSE(flush::rebuilt(cube));
  const TrimmedBrep copy = flush::merge_flush(cube);
  EXPECT_EQ(copy.faces.size(), 6u);
  EXPECT_EQ(copy.edge_points, cube.edge_points);
  EXPECT_EQ(copy.trims.size(), cube.trims.size());
}

// The squares lie in one plane and share the vertex (1, 1, 0) but no edge. Being on the same
// surface is not enough to merge; a merged outline would touch itself at that point.
TEST(MergeFlush, CoplanarFacesMeetingOnlyAtACornerStayApart) {
  Topology b = Topology::with_weld_tolerance(1e-6);
  take_back_fixtures::flat_face(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  take_back_fixtures::flat_face(b, {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}});
  const TrimmedBrep sheet = std::move(b).finish();
  EXPECT_FALSE(flush::rebuilt(sheet));
}

TEST(MergeFlush, AFlatRingOfFourFacesBecomesOneFaceWithOneHole) {
  // The ring between the squares of side 4 and 2 about the origin, in four trapezoids.
  const std::vector<Vec3> outer{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  const std::vector<Vec3> inner{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  Topology b = Topology::with_weld_tolerance(1e-6);
  // Each trapezoid follows an outer side forwards and the inner side backwards, for k = 0 (-2,-2),
  // (2,-2), (1,-1), (-1,-1). All four run counter-clockwise, so their normals agree and neighbours
  // use their common slanted edge in opposite directions.
  for (int k = 0; k < 4; ++k) take_back_fixtures::flat_face(b, {outer[k], outer[(k + 1) % 4], inner[(k + 1) % 4], inner[k]});
  const TrimmedBrep ring = std::move(b).finish();
  auto merged = flush::rebuilt(ring);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->faces.size(), 1u);
  ASSERT_EQ(merged->faces[0].loops.size(), 2u);
  auto faces = flush::read_faces(*merged);
  ASSERT_TRUE(faces);
  const auto& loops = (*faces)[0].loops;
  // The outer square first, the hole after it, four corners each.
  EXPECT_EQ(loops[0].points.size(), 4u);
  EXPECT_EQ(loops[1].points.size(), 4u);
  // Corners of the outer square have |x| = 2 and those of the hole |x| = 1, so this tells which
  // loop came first.
  for (const Vec3& p : loops[0].points) EXPECT_NEAR(std::fabs(p.x), 2, 1e-12);
  // 4 x 4 less 2 x 2 leaves 12. A hole that was lost or filled would give 16.
  EXPECT_NEAR(orvalinth_test::area_of(merged->mesh(1e-3, 0)), 12, 1e-9);
}

// A cylinder of radius 5 and height 10 whose side is two half faces meeting along two seams.
TrimmedBrep halved_cylinder() {
  const double r = 5, h = 10;
  const geo::Frame base{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const geo::Frame top{{0, 0, h}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  geo::Surface side(geo::Cylinder{base, r});
  Topology b = Topology::with_weld_tolerance(1e-6);
  // Both rims are interned once and their indices reused, so the half faces and the caps name the
  // same curve along the edges they share.
  const Index low = b.intern_curve(geo::Circle{r, {0, 2 * flush_pi}, base});
  const Index high = b.intern_curve(geo::Circle{r, {0, 2 * flush_pi}, top});
  const int n = 12;
  const auto at = [&](double u, double z) { return Vec3{r * std::cos(u), r * std::sin(u), z}; };
  for (int half = 0; half < 2; ++half) {
    // The first half covers the angles 0 to pi, the second pi to 2 pi, so they meet at the two
    // seams above (5, 0) and (-5, 0).
    const double a = half * flush_pi, e = a + flush_pi;
    std::vector<Vec3> pts;
    CurveSlots slots;
    // Slot i holds the curve from point i to the next point. The loop therefore stops one step
    // before the arc's end, and that end point is pushed afterwards with the straight seam as its
    // slot. Both arcs together give 12 + 1 + 12 + 1 = 26 points and as many slots.
    for (int i = 0; i < n; ++i) {
      pts.push_back(at(a + (e - a) * i / n, 0));
      slots.emplace_back(low);
    }
    pts.push_back(at(e, 0));
    slots.emplace_back(b.intern_curve(geo::Line{at(e, 0), at(e, h)}));
    for (int i = 0; i < n; ++i) {
      pts.push_back(at(e - (e - a) * i / n, h));
      slots.emplace_back(high);
    }
    pts.push_back(at(a, h));
    slots.emplace_back(b.intern_curve(geo::Line{at(a, h), at(a, 0)}));
    b.build_face(side, pts, slots, {}, std::nullopt, false);
  }
  for (int cap = 0; cap < 2; ++cap) {
    std::vector<Vec3> pts;
    CurveSlots slots;
    for (int i = 0; i < 2 * n; ++i) {
      // The top runs counter-clockwise and the bottom clockwise, so each outline turns about its
      // own outward normal. The step 2 pi / 24 equals the halves' pi / 12, so cap and side points
      // coincide up to rounding, which the weld tolerance absorbs.
      const double u = cap == 1 ? 2 * flush_pi * i / (2 * n) : -2 * flush_pi * i / (2 * n);
      pts.push_back(at(u, cap * h));
      slots.emplace_back(cap == 1 ? high : low);
    }
    const Vec3 z{0, 0, cap == 1 ? 1.0 : -1.0};
    // Taking y as z cross x keeps the frame right-handed for both caps; at the bottom, with z
    // pointing down, y becomes (0, -1, 0).
    geo::Surface plane(geo::Plane{geo::Frame{{0, 0, cap * h}, {1, 0, 0}, z.cross({1, 0, 0}), z}});
    b.build_face(plane, pts, slots, {}, std::nullopt, false);
  }
  return std::move(b).finish();
}

// The two halves become one band and the two caps stay, so four faces turn into three. The band is
// expected at index 0, the place of the first half.
TEST(MergeFlush, ACylinderOfTwoHalfFacesBecomesOneBandWithAStraightSeam) {
  const TrimmedBrep halves = halved_cylinder();
  ASSERT_EQ(halves.faces.size(), 4u);
  auto merged = flush::rebuilt(halves);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->faces.size(), 3u);
  auto faces = flush::read_faces(*merged);
  ASSERT_TRUE(faces);
  const flush::Rebuilt& side = (*faces)[0];
  ASSERT_TRUE(std::holds_alternative<geo::Cylinder>(side.surface));
  ASSERT_EQ(side.loops.size(), 1u);
  std::size_t seams = 0;
  for (std::size_t i = 0; i < side.loops[0].points.size(); ++i) {
    const Vec3 a = side.loops[0].points[i];
    const Vec3 e = side.loops[0].points[(i + 1) % side.loops[0].points.size()];
    // The height is 10 and the rim segments stay at one z, so a step of more than 9 in z can only
    // be a run along the seam.
    if (std::fabs(a.z - e.z) > 9) ++seams;
  }
  EXPECT_EQ(seams, 2u);  // up and back down the one seam
  const Measured m = measured(*merged);
  // The exact values are pi x 25 x 10 = 250 pi for the volume and 100 pi + 2 x 25 pi = 150 pi for
  // the area. The margin of 0.2 percent leaves room for the facets.
  EXPECT_NEAR(m.volume, flush_pi * 250, 0.002 * flush_pi * 250);
  EXPECT_NEAR(m.area, flush_pi * 150, 0.002 * flush_pi * 150);
  orvalinth_test::expect_closed_outward(merged->mesh(1e-3, 0));
}

TEST(MovingWith, ACylinderHalfFindsItsOtherHalfButNotACoaxialCylinderOfAnotherRadius) {
  const TrimmedBrep halves = halved_cylinder();
  auto faces = flush::read_faces(halves);
  ASSERT_TRUE(faces);
  auto s0 = flush::on(halves, 0);
  ASSERT_TRUE(s0);
  EXPECT_EQ(flush::moving_with(halves, *faces, 0, *s0, 1e-5, 1e-8), (std::vector<Index>{0, 1}));
  // The same face compared against a cylinder one unit wider finds only itself.
  auto wider = std::get<flush::shape::Cylinder>(*s0);
  wider.radius += 1;
  // Candidates are compared with the shape passed in, not with the surface of the starting face.
  // Face 0 is still listed, although its own radius is 5 and the shape asks for 6.
  EXPECT_EQ(flush::moving_with(halves, *faces, 0, flush::FaceShape{wider}, 1e-5, 1e-8), (std::vector<Index>{0}));
}

TEST(MergeFlush, ADenseSquareOutlineKeepsOnlyItsCorners) {
  // 10,000 points per side, every segment a straight edge: straightening removes all but the four
  // corners, one point at a time; a scan over all points per removal would never finish here.
  const int n = 10000;
  const TrimmedBrep dense = take_back_fixtures::dense_square(n);
  ASSERT_EQ(points_of(dense, 0), 4u * n);
  const TrimmedBrep merged = flush::merge_flush(dense);
  ASSERT_EQ(merged.faces.size(), 1u);
  auto faces = flush::read_faces(merged);
  ASSERT_TRUE(faces);
  const auto& corners = (*faces)[0].loops[0].points;
  ASSERT_EQ(corners.size(), 4u);
  const std::vector<Vec3> expected{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  // Exact equality: the corners must be points of the old outline, not recomputed ones, and the
  // loop must still start at the origin and run the same way round.
  EXPECT_EQ(corners, expected);
}

TEST(MergeFlush, ASheetOfManySquareTilesBecomesOneSquare) {
  // 2,500 coplanar faces: pairing every face with every other would make three million pairs.
  const TrimmedBrep tiles = take_back_fixtures::square_tiles(50);
  ASSERT_EQ(tiles.faces.size(), 2500u);
  auto merged = flush::rebuilt(tiles);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->faces.size(), 1u);
  auto faces = flush::read_faces(*merged);
  ASSERT_TRUE(faces);
  ASSERT_EQ((*faces)[0].loops.size(), 1u);
  const std::vector<Vec3> corners{{0, 0, 0}, {50, 0, 0}, {50, 50, 0}, {0, 50, 0}};
  // The 49 x 49 inner vertices must leave no loop behind, and the 200 points along the border must
  // shrink to the four corners.
  EXPECT_EQ((*faces)[0].loops[0].points, corners);
}

// A plane's offset is signed along its normal, so {n, 2} and {-n, -2} hold the same points but
// face opposite ways and differ. A cylinder or torus may have its axis flipped, and a cylinder's
// axis point may slide along it; a cone's direction says which way it opens, so it counts.
TEST(FlushShapes, SameComparesShapesOfOneKindAtTheTolerance) {
  using namespace flush::shape;
  const struct {
    const char* name;
    flush::FaceShape a, b;
    bool same;
  } cases[] = {
      {"one plane", Plane{{0, 0, 1}, 2}, Plane{{0, 0, 1}, 2 + 1e-7}, true},
      {"opposite planes at one place", Plane{{0, 0, 1}, 2}, Plane{{0, 0, -1}, -2}, false},
      {"parallel planes apart", Plane{{0, 0, 1}, 2}, Plane{{0, 0, 1}, 2.1}, false},
      {"cylinder axis either way", Cylinder{false, {0, 0, 0}, {0, 0, 1}, 5}, Cylinder{false, {0, 0, 7}, {0, 0, -1}, 5},
       true},
      {"cylinder of the other sense", Cylinder{false, {0, 0, 0}, {0, 0, 1}, 5}, Cylinder{true, {0, 0, 0}, {0, 0, 1}, 5},
       false},
      {"cylinder off the axis", Cylinder{false, {0, 0, 0}, {0, 0, 1}, 5}, Cylinder{false, {1, 0, 0}, {0, 0, 1}, 5},
       false},
      {"cone opening the other way", Cone{false, {0, 0, 0}, {0, 0, 1}, 0.5}, Cone{false, {0, 0, 0}, {0, 0, -1}, 0.5},
       false},
      {"one cone", Cone{false, {0, 0, 0}, {0, 0, 1}, 0.5}, Cone{false, {0, 0, 1e-7}, {0, 0, 1}, 0.5}, true},
      {"spheres of other radii", Sphere{false, {0, 0, 0}, 1}, Sphere{false, {0, 0, 0}, 1.001}, false},
      {"tori on flipped axes", Torus{false, {0, 0, 0}, {0, 0, 1}, 3, 1}, Torus{false, {0, 0, 0}, {0, 0, -1}, 3, 1},
       true},
      {"plane and cylinder", Plane{{0, 0, 1}, 0}, Cylinder{false, {0, 0, 0}, {0, 0, 1}, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flush::same(c.a, c.b, 1e-6), c.same);
  }
}

TEST(FlushShapes, OnReadsReversedPlanesAndRefusesFlatCones) {
  Topology b = Topology::with_weld_tolerance(1e-6);
  const geo::Frame raised{{0, 0, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Vec3> square{{0, 0, 3}, {1, 0, 3}, {1, 1, 3}, {0, 1, 3}};
  // The last argument reverses the face. The frame's normal +z at height 3 must therefore be read
  // as normal -z with offset (0, 0, -1) . (0, 0, 3) = -3.
  b.build_face(geo::Surface(geo::Plane{raised}), square, std::nullopt, {}, std::nullopt, true);
  // With a half-angle of 1e-13 and radius 1 the apex would lie about 1e13 units away, too far to
  // compare apexes, so no shape is expected for this face.
  b.build_face(geo::Surface(geo::Cone{raised, 1, 1e-13}), square, std::nullopt, {}, std::nullopt, false);
  // A negative half-angle makes the radius shrink along the axis. From radius 1 at z = 3 it
  // reaches zero at z = 3 + 1 / tan(pi / 4) = 4, so the cone opens downwards from there.
  b.build_face(geo::Surface(geo::Cone{raised, 1, -flush_pi / 4}), square, std::nullopt, {}, std::nullopt, false);
  const TrimmedBrep body = std::move(b).finish_chords();
  auto plane = flush::on(body, 0);
  ASSERT_TRUE(plane);
  const auto& p = std::get<flush::shape::Plane>(*plane);
  EXPECT_EQ(p.normal, (Vec3{0, 0, -1}));
  EXPECT_EQ(p.offset, -3);
  EXPECT_FALSE(flush::on(body, 1));
  auto cone = flush::on(body, 2);
  ASSERT_TRUE(cone);
  const auto& k = std::get<flush::shape::Cone>(*cone);
  EXPECT_NEAR(k.apex.z, 4, 1e-12);  // the radius shrinks by one per unit up the axis
  EXPECT_EQ(k.opening, (Vec3{0, 0, -1}));
  EXPECT_NEAR(k.slope, 1, 1e-12);
}

TEST(FlushRead, AFaceWithAnEmptySurfaceSlotSpoilsTheWholeRead) {
  TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(2, 2, 2);
  // Shows that the cube can be read before the slot is emptied, so the failures below come from
  // that one slot.
  ASSERT_TRUE(flush::read_faces(cube));
  cube.surfaces[*cube.faces[3].surface].reset();
  EXPECT_FALSE(flush::read_faces(cube));
  EXPECT_FALSE(flush::rebuilt(cube));
  // A failed read is not passed on as an error: merge_flush falls back to returning the body with
  // its six faces.
  EXPECT_EQ(flush::merge_flush(cube).faces.size(), 6u);
}

TEST(FlushRead, FaceTrianglesCoverEachFaceWithOutwardNormals) {
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(2, 2, 2);
  const auto triangles = flush::face_triangles(cube, 1e-3);
  ASSERT_EQ(triangles.size(), 6u);
  for (std::size_t f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    ASSERT_FALSE(triangles[f].empty());
    double area = 0;
    auto shape = flush::on(cube, f);
    const Vec3 n = std::get<flush::shape::Plane>(*shape).normal;
    for (const auto& t : triangles[f]) {
      // Half the length of the cross product of two sides is a triangle's area; over one 2 x 2
      // face the triangles must add up to 4, with no gap or overlap.
      area += (t.corners[1] - t.corners[0]).cross(t.corners[2] - t.corners[0]).length() / 2;
      EXPECT_NEAR(t.normal.dot(n), 1, 1e-9);
    }
    EXPECT_NEAR(area, 4, 1e-9);
  }
}

TEST(FlushBand, RimsWindingOppositeWaysJoinAndTheSameWayDoNot) {
  const geo::Frame frame;
  flush::Loop low, high;
  for (int i = 0; i < 8; ++i) {
    const double u = 2 * flush_pi * i / 8;
    low.points.push_back({std::cos(u), std::sin(u), 0});
    low.segs.emplace_back(flush::seg::Chord{});
    // The negative angle makes the upper rim run clockwise while the lower one runs
    // counter-clockwise, as the two rims of one band do when the face stays on the same side of
    // its outline.
    high.points.push_back({std::cos(-u), std::sin(-u), 1});
    high.segs.emplace_back(flush::seg::Chord{});
  }
  auto joined = flush::band(1e-6, frame, low, high);
  ASSERT_TRUE(joined);
  // The joined loop goes round one rim, across, round the other and back. Both rims repeat their
  // starting point before the crossing, hence 8 + 8 + 2 = 18 points, with the lower rim's start
  // again at index 8 and the crossing line in slot 8.
  EXPECT_EQ(joined->points.size(), 18u);
  EXPECT_EQ(joined->points[8], low.points[0]);
  EXPECT_TRUE(std::holds_alternative<flush::seg::Line>(joined->segs[8]));
  EXPECT_FALSE(flush::band(1e-6, frame, low, low));
}

TEST(FlushBasis, AxesAreSquareToTheNormalAndToEachOther) {
  // Two normals along the axes and one between them; (0.6, 0.8, 0) has unit length, since 0.36 +
  // 0.64 = 1.
  for (const Vec3& n : {Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0.6, 0.8, 0}}) {
    const auto [u, v] = flush::basis(n);
    EXPECT_NEAR(u.dot(n), 0, 1e-15);
    EXPECT_NEAR(v.dot(n), 0, 1e-15);
    EXPECT_NEAR(u.dot(v), 0, 1e-15);
    EXPECT_NEAR(u.length(), 1, 1e-15);
  }
}

}  // namespace flush_test
