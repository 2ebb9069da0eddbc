#include "orvalinth_dravelmont/coincident.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
namespace primitive = orvalinth_dravelmont::primitive;
using std::numbers::pi;
constexpr double coincident_tol = 1e-3;

TrimmedBrep moved(orvalinth::Result<TrimmedBrep, orvalinth_dravelmont::BuildError> solid, const Vec3& by) {
  return *orvalinth_dravelmont::transform::translate(*solid, by);
}

// Both operands' fragments, face triangles and coincidence.
struct Staged {
  TrimmedBrep a, b;
  std::vector<Polygon> first, second;
  FaceTriangles triangles;
  Coincidence coincidence;
};

Staged stage(TrimmedBrep a, TrimmedBrep b) {
  Staged s{std::move(a), std::move(b), {}, {}, {}, {}};
  s.first = polygons_of(s.a, 0, "the first solid", true, coincident_tol)->polygons;
  s.second = polygons_of(s.b, 1, "the second solid", true, coincident_tol)->polygons;
  s.triangles = face_triangles(s.first, s.second);
  s.coincidence = coincidence_of({&s.a, &s.b}, {&s.first, &s.second}, s.triangles, coincident_tol);
  return s;
}

TEST(CoincidentFaces, PlanesNeverPair) {
  const Staged s = stage(*primitive::cuboid(10, 10, 10), moved(primitive::cuboid(10, 10, 10), {10, 0, 0}));
  EXPECT_TRUE(s.coincidence.pairs.empty());
  EXPECT_TRUE(s.coincidence.regions.empty());
  EXPECT_EQ(s.coincidence.neighbours[1].size(), 6u);
}

TEST(CoincidentFaces, OneCylinderTwoSidesMeetingOrApart) {
  // Two cylinders on one axis: overlapping heights pair their sides; heights 10 apart do not.
  const Staged s = stage(*primitive::cylinder(5, 20), moved(primitive::cylinder(5, 20), {0, 0, 10}));
  ASSERT_EQ(s.coincidence.pairs.size(), 1u);
  const CoincidentPair& pair = s.coincidence.pairs[0];
  EXPECT_TRUE(std::holds_alternative<geo::Cylinder>(*s.a.surfaces[*s.a.faces[pair.first.face].surface]));
  EXPECT_GE(pair.gap, 0);
  EXPECT_LE(pair.gap, coincident_tol);
  // The second face is rebuilt on the first's surface.
  const auto sub = face_surface({&s.a, &s.b}, s.coincidence, pair.second);
  ASSERT_TRUE(sub);
  EXPECT_EQ(std::get<geo::Cylinder>(*sub).frame.origin, (Vec3{0, 0, 0}));
  // One region per solid, each with the planes of the two caps beside it.
  ASSERT_EQ(s.coincidence.regions.size(), 2u);
  for (const Region& r : s.coincidence.regions) {
    SCOPED_TRACE(int(r.faces.front().solid));
    EXPECT_EQ(r.side_planes.size(), 2u);
    for (const SidePlane& p : r.side_planes) EXPECT_EQ(p.sign, -1.0);  // the caps stand inside the surface
  }
  const Staged apart = stage(*primitive::cylinder(5, 10), moved(primitive::cylinder(5, 10), {0, 0, 20}));
  EXPECT_TRUE(apart.coincidence.pairs.empty());
}

TEST(CoincidentFaces, KeptFragmentsOfStackedCylinders) {
  // The sides coincide over z 10..20, meshed into different chords (the second turned about the
  // axis): each kept once, neither doubled nor lost.
  // Kept on the first solid's surface, the result has the cross-section of its chords exactly.
  const auto first = polygons_of(*primitive::cylinder(5, 20), 0, "the first solid", true, coincident_tol)->polygons;
  const double disc = enclosed_volume(first) / 20;
  EXPECT_NEAR(disc / (pi * 25), 1, 1e-3);
  const struct {
    BooleanOp op;
    double volume;
  } cases[] = {{BooleanOp::join, disc * 30}, {BooleanOp::cut, disc * 10}, {BooleanOp::common, disc * 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(op_text(c.op)));
    auto turned = orvalinth_dravelmont::transform::rotate(*primitive::cylinder(5, 20), {0, 0, 0}, {0, 0, 1}, 0.1);
    Staged s = stage(*primitive::cylinder(5, 20), moved(std::move(turned), {0, 0, 10}));
    const Clipped got = partition_and_clip(std::move(s.first), std::move(s.second), s.triangles, s.coincidence, c.op,
                                           coincident_tol, {});
    EXPECT_NEAR(enclosed_volume(got.kept) / c.volume, 1, 1e-9);
  }
}

}  // namespace
