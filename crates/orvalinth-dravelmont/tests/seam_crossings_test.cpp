#include "orvalinth_dravelmont/seam_crossings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "orvalinth_dravelmont/clipping.hpp"
#include "orvalinth_dravelmont/face_groups.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace seam_crossings_test {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
namespace primitive = orvalinth_dravelmont::primitive;

std::uint32_t face_of_kind(const TrimmedBrep& solid, bool cylinder) {
  for (std::uint32_t f = 0; f < solid.faces.size(); ++f) {
    const auto& s = solid.surfaces[*solid.faces[f].surface];
    if (std::holds_alternative<geo::Cylinder>(*s) == cylinder) return f;
  }
  return ~0u;
}

// A cylinder r 5 h 10 (solid 0) and a box whose top face (solid 1) lies in z = `top`; a ring of 24
// pool vertices round the cylinder at heights `z(k)` (indices 0 to 23), outlined as a loop of the
// cylinder's side and, running the other way, as a loop of the box's top face; the side's kept band
// is closed below by a second ring at z 1 (indices 24 to 47) on no other face.
struct SeamFixture {
  TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  TrimmedBrep box;
  std::uint32_t side = face_of_kind(cylinder, true);
  std::uint32_t top = 0;
  std::vector<Vec3> snapped;
  std::vector<OutlinedFace> outlined;
  VertexFaces faces, wide;
  Groups groups;
  Coincidence coincidence;
  FaceTriangles triangles;

  SeamFixture(double top_z, const std::function<double(int)>& z, bool on_top) {
    auto cuboid = primitive::cuboid(20, 20, 10);
    box = *orvalinth_dravelmont::transform::translate(*cuboid, {0, 0, top_z - 5});
    for (std::uint32_t f = 0; f < box.faces.size(); ++f) {
      const auto* plane = std::get_if<geo::Plane>(&*box.surfaces[*box.faces[f].surface]);
      if (plane && std::fabs(plane->frame.origin.z - top_z) < 1e-9 && std::fabs(std::fabs(plane->frame.z.z) - 1) < 1e-9)
        top = f;
    }
    Ring round, back;
    for (int k = 0; k < 24; ++k) {
      const double a = (k + 0.5) * std::numbers::pi / 12;
      round.push_back(snapped.size());
      snapped.push_back({5 * std::cos(a), 5 * std::sin(a), z(k)});
      faces[round.back()] = on_top ? std::vector<FaceTag>{{0, side}, {1, top}} : std::vector<FaceTag>{{0, side}};
      wide[round.back()] = faces[round.back()];
    }
    back.assign(round.rbegin(), round.rend());
    Ring low;
    for (int k = 23; k >= 0; --k) {
      const double a = (k + 0.5) * std::numbers::pi / 12;
      low.push_back(snapped.size());
      snapped.push_back({5 * std::cos(a), 5 * std::sin(a), 1});
      faces[low.back()] = {{0, side}};
      wide[low.back()] = faces[low.back()];
    }
    outlined.push_back({FaceKey{0, side, false}, {round, low}});
    outlined.push_back({FaceKey{1, top, false}, {back}});
    // The kept part of the side lies below the ring.
    Polygon below;
    for (const Vec3& p : {Vec3{5, 0, 1}, Vec3{5 * std::cos(0.2), 5 * std::sin(0.2), 1}, Vec3{5, 0, 2}})
      below.corners.push_back(Corner{std::nullopt, p, std::nullopt});
    below.solid = 0;
    below.face = side;
    groups[FaceKey{0, side, false}].push_back(below);
  }

  void run(double tolerance) {
    FaceGeometry geometry({&cylinder, &box}, coincidence, triangles, tolerance);
    cross_seams(outlined, snapped, faces, wide, groups, {&cylinder, &box}, geometry, tolerance);
  }
};

TEST(CrossSeams, VertexOnTheSeamWhereTheOtherSolidsFaceMeetsIt) {
  // The ring runs 0.1 and 0.4 tolerances off the box's top by turns: the new vertex sits on the
  // seam line exactly in that plane, and both loops running the crossed segment take it.
  const double tol = 1e-3;
  SeamFixture f(3, [](int k) { return 3 + (k % 2 ? -1e-4 : 4e-4); }, true);
  f.run(tol);
  // One vertex on each ring's crossing: the lower ring's first (its band lies lower).
  ASSERT_EQ(f.snapped.size(), 50u);
  const Vec3 w = f.snapped[49];
  EXPECT_NEAR(w.x, -5, 1e-12);
  EXPECT_NEAR(w.y, 0, 1e-12);
  EXPECT_NEAR(w.z, 3, 1e-9);
  // Between the vertices at 172.5 and 187.5 degrees, in both loops.
  const Ring& side = f.outlined[0].loops[0];
  ASSERT_EQ(side.size(), 25u);
  EXPECT_EQ(side[12], 49u);
  EXPECT_EQ(side[11], 11u);
  EXPECT_EQ(side[13], 12u);
  const Ring& top = f.outlined[1].loops[0];
  ASSERT_EQ(top.size(), 25u);
  const auto at = std::find(top.begin(), top.end(), 49u);
  ASSERT_NE(at, top.end());
  EXPECT_EQ(*(at - 1), 12u);
  EXPECT_EQ(*(at + 1), 11u);
  // Its faces: those both ends of the segment lie on.
  EXPECT_EQ(f.wide.at(49), (std::vector<FaceTag>{{0, f.side}, {1, f.top}}));
  EXPECT_FALSE(f.faces.contains(49));
  // The lower ring follows no face: the point where it crosses the seam.
  EXPECT_NEAR(f.snapped[48].x, -5, 1e-9);
  EXPECT_NEAR(f.snapped[48].z, 1, 1e-9);
  EXPECT_EQ(f.outlined[0].loops[1].size(), 25u);
}

TEST(CrossSeams, NoGuideTakesNestsCrossingAndAFarGuidePutsNothing) {
  const double tol = 1e-3;
  // No face of the other solid at the ends and no edge curve near them: the point nest reports.
  SeamFixture free(3, [](int) { return 4.0; }, false);
  free.run(tol);
  ASSERT_EQ(free.snapped.size(), 50u);
  EXPECT_NEAR(free.snapped.back().x, -5, 1e-9);
  EXPECT_NEAR(free.snapped.back().z, 4, 1e-9);
  // The ends lie on the box's top by their face lists but the ring runs 0.5 above it: the best
  // point along the seam is 0.5 from the guide, farther than the tolerance, so nothing goes in.
  SeamFixture far(3, [](int) { return 3.5; }, true);
  far.run(tol);
  EXPECT_EQ(far.snapped.size(), 49u);
  EXPECT_EQ(far.outlined[0].loops[0].size(), 24u);
}

TEST(CrossSeams, PlaneFacesAndCrossedSegmentsAreLeftAlone) {
  const double tol = 1e-3;
  SeamFixture f(3, [](int) { return 3.0; }, true);
  // Only the box's face: planes close in neither direction.
  f.outlined.erase(f.outlined.begin());
  const auto before = f.outlined;
  f.run(tol);
  EXPECT_EQ(f.snapped.size(), 48u);
  EXPECT_EQ(f.outlined[0].loops, before[0].loops);
  // The side twice: the second entry finds its segment split already.
  SeamFixture twice(3, [](int) { return 3.0; }, true);
  twice.outlined.push_back(twice.outlined[0]);
  twice.run(tol);
  EXPECT_EQ(twice.snapped.size(), 50u);
}

}  // namespace seam_crossings_test
