#include "orvalinth_dravelmont/triple.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_dravelmont/polygons.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont::triple;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::debug;
using orvalinth_dravelmont::boolean::FaceTriangles;

using std::numbers::pi;

TEST(Implicit, ValuesAndGradientsOfTheFiveKinds) {
  const geo::Frame tilted{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};  // axis along x
  const struct {
    const char* name;
    geo::Surface surface;
    Vec3 p;
    double value;
    Vec3 gradient;
  } cases[] = {
      {"plane", geo::Plane{tilted}, {4, 0, 0}, 3, {1, 0, 0}},
      {"cylinder outside", geo::Cylinder{tilted, 2}, {7, 2, 6}, 1, {0, 0, 1}},
      {"cylinder inside", geo::Cylinder{tilted, 2}, {-7, 1, 3}, -1, {0, -1, 0}},
      {"sphere", geo::Sphere{tilted, 1}, {1, 2, 0}, 2, {0, 0, -1}},
      // A cone of radius 1 at the origin opening at 45 degrees: at height 1 its radius is 2.
      {"cone",
       geo::Cone{geo::Frame{}, 1, pi / 4},
       {3, 0, 1},
       std::cos(pi / 4),
       {std::cos(pi / 4), 0, -std::sin(pi / 4)}},
      // Torus 3 / 1: a point 2 out from the core circle, and one straight above it.
      {"torus outside", geo::Torus{geo::Frame{}, 3, 1}, {5, 0, 0}, 1, {1, 0, 0}},
      {"torus above the core", geo::Torus{geo::Frame{}, 3, 1}, {0, 3, 0.5}, -0.5, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = implicit(c.surface, c.p);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->value, c.value, 1e-12);
    EXPECT_NEAR(got->gradient.distance(c.gradient), 0, 1e-12) << debug(got->gradient);
  }
}

TEST(Implicit, NoneWhereTheGradientIsUndefinedAndForOtherKinds) {
  const struct {
    const char* name;
    geo::Surface surface;
    Vec3 p;
  } cases[] = {
      {"on a cylinder's axis", geo::Cylinder{geo::Frame{}, 2}, {0, 0, 5}},
      {"on a cone's axis", geo::Cone{geo::Frame{}, 1, 0.3}, {0, 0, -1}},
      {"at a sphere's centre", geo::Sphere{geo::Frame{}, 1}, {0, 0, 0}},
      {"on a torus's axis", geo::Torus{geo::Frame{}, 3, 1}, {0, 0, 2}},
      {"on a torus's core circle", geo::Torus{geo::Frame{}, 3, 1}, {3, 0, 0}},
      {"an extrusion", geo::Extrusion{geo::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(implicit(c.surface, c.p));
  }
}

TEST(CurvePoint, MeetsTheSphereOnTheDirectionsSide) {
  // A cylinder of radius 1 about z cut by the plane z = 0: the unit circle. Round (1, 0, 0) at
  // distance 0.5 it passes at the angle 2 asin(0.25) either way.
  const geo::Surface cylinder = geo::Cylinder{geo::Frame{}, 1};
  const geo::Surface plane = geo::Plane{geo::Frame{}};
  const double a = 2 * std::asin(0.25);
  Vec3 start{1, 0.5, 0.1};
  const auto got = curve_point(cylinder, plane, {1, 0, 0}, {0, 1, 0}, start, 0.5, 1e-3);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->distance({std::cos(a), std::sin(a), 0}), 0, 1e-12);
  EXPECT_EQ(start, *got);
  // The same solution lies on the wrong side of the centre for the opposite direction.
  Vec3 again{1, 0.5, 0.1};
  EXPECT_FALSE(curve_point(cylinder, plane, {1, 0, 0}, {0, -1, 0}, again, 0.5, 1e-3));
  // Two parallel planes never meet.
  Vec3 apart{0, 0, 0};
  const geo::Surface lifted = geo::Plane{geo::Frame{{0, 0, 1}}};
  EXPECT_FALSE(curve_point(plane, lifted, {0, 0, 0}, {1, 0, 0}, apart, 1, 1e-3));
  // A surface without an implicit form gives nothing.
  const geo::Surface swept = geo::Extrusion{geo::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}};
  Vec3 p{0.5, 0, 0.5};
  EXPECT_FALSE(curve_point(swept, plane, {0, 0, 0}, {1, 0, 0}, p, 1, 1e-3));
}

// Candidates of every face whose surface has an implicit form, from the boolean's own fragments.
struct Meshed {
  FaceTriangles triangles;
  std::array<Candidates, 2> candidates;
};

Meshed candidates_of(const TrimmedBrep& first, const TrimmedBrep& second, double tol) {
  using namespace orvalinth_dravelmont::boolean;
  auto a = polygons_of(first, 0, "the first solid", true, tol);
  auto b = polygons_of(second, 1, "the second solid", true, tol);
  EXPECT_TRUE(a && b);
  Meshed out;
  if (!a || !b) return out;
  out.triangles = face_triangles(a->polygons, b->polygons);
  for (int s = 0; s < 2; ++s) {
    const TrimmedBrep& body = s == 0 ? first : second;
    for (const auto& [face, tris] : out.triangles[s]) {
      const auto& f = body.faces.at(face);
      if (!f.surface || !body.surfaces.at(*f.surface)) continue;
      Candidate c{*body.surfaces[*f.surface], tris, orvalinth::math::Aabb::of_point(tris.front()[0])};
      for (const auto& t : tris)
        for (const Vec3& p : t) c.bounds.add(p);
      out.candidates[s].emplace(face, std::move(c));
    }
  }
  return out;
}

TrimmedBrep box10() { return *orvalinth_dravelmont::primitive::cuboid(10, 10, 10); }

// A cylinder of radius 20 and length 30 lying along x with its axis over y = 5, its top line
// 2e-3 above the box's top face z = 5: it crosses that face at a shallow angle along
// y = 5 - sqrt(0.08) (and 5 + sqrt(0.08), off the box). The box's straight edges have only
// their end points, so the crossing is found from a linear estimate 0.27 away: the tolerance
// must allow that (40 tolerances).
constexpr double dip = 2e-3;
TrimmedBrep lying_cylinder() {
  const auto cyl = orvalinth_dravelmont::primitive::cylinder(20, 30);
  const geo::Frame frame{{-15, 5, 5 - 20 + dip}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  return *orvalinth_dravelmont::transform::place(*cyl, frame);
}

TEST(Crossings, ShallowCylinderOverABoxTop) {
  const double tol = 1e-2;
  const double y = 5 - std::sqrt(40 * dip - dip * dip);
  const double spacing = std::sqrt(8 * 20 * tol);
  const struct {
    const char* name;
    double width;
    double radius;
  } cases[] = {
      // The determinant at the points is sqrt(2 dip / 20) = 0.014: r0 is capped at 40 tol; the
      // chord with sagitta tol on radius 20 is longer, and sets the zone.
      {"zones far apart", 10, spacing},
      // The top edges of a box 0.2 wide meet the cylinder 0.2 apart: both zones shrink to half.
      {"zones shrunk to half their distance", 0.2, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep box = *orvalinth_dravelmont::primitive::cuboid(c.width, 10, 10), cyl = lying_cylinder();
    const Meshed m = candidates_of(box, cyl, tol);
    const auto got = crossings(box, cyl, m.candidates[0], m.candidates[1], tol);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(got[0].point.x * got[1].point.x, 0);
    for (const Triple& t : got) {
      SCOPED_TRACE(debug(t.point));
      // The top edges along y cross the cylinder where it dips under the top face.
      EXPECT_NEAR(std::fabs(t.point.x), c.width / 2, 1e-9);
      EXPECT_NEAR(t.point.y, y, 1e-9);
      EXPECT_NEAR(t.point.z, 5, 1e-9);
      EXPECT_EQ(t.faces[0].solid, 0);
      EXPECT_EQ(t.faces[1].solid, 0);
      EXPECT_LT(t.faces[0].face, t.faces[1].face);
      EXPECT_EQ(t.faces[2].solid, 1);
      EXPECT_TRUE(std::holds_alternative<geo::Cylinder>(*cyl.surfaces[*cyl.faces[t.faces[2].face].surface]));
      for (const auto& tag : t.faces) {
        const TrimmedBrep& body = tag.solid == 0 ? box : cyl;
        EXPECT_NEAR(implicit(*body.surfaces[*body.faces[tag.face].surface], t.point)->value, 0, 1e-9);
      }
      EXPECT_NEAR(t.spacing, spacing, 1e-12);
      EXPECT_NEAR(t.radius, c.radius, 1e-9);
    }
    // The same call gives the same list, in the same order.
    const auto again = crossings(box, cyl, m.candidates[0], m.candidates[1], tol);
    ASSERT_EQ(again.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(again[i].point, got[i].point);
    // With the operands swapped the same points are found in the second pass, tagged the other way.
    const auto swapped = crossings(cyl, box, m.candidates[1], m.candidates[0], tol);
    ASSERT_EQ(swapped.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(swapped[i].point, got[i].point);
      EXPECT_EQ(swapped[i].faces[0].solid, 1);
      EXPECT_EQ(swapped[i].faces[2].solid, 0);
    }
  }
}

TEST(Crossings, MovedSolidsGiveMovedPoints) {
  const double tol = 1e-2;
  const Vec3 offset{1e3, -2e3, 3e3};
  const TrimmedBrep box = box10(), cyl = lying_cylinder();
  const TrimmedBrep far_box = *orvalinth_dravelmont::transform::translate(box, offset);
  const TrimmedBrep far_cyl = *orvalinth_dravelmont::transform::translate(cyl, offset);
  const Meshed here = candidates_of(box, cyl, tol), there = candidates_of(far_box, far_cyl, tol);
  const auto got = crossings(box, cyl, here.candidates[0], here.candidates[1], tol);
  const auto moved = crossings(far_box, far_cyl, there.candidates[0], there.candidates[1], tol);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(moved.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(moved[i].point.distance(got[i].point + offset), 0, 1e-8);
    EXPECT_EQ(moved[i].faces, got[i].faces);
    EXPECT_NEAR(moved[i].radius, got[i].radius, 1e-9);
  }
}

TEST(Crossings, SteepOrFlatMeetingsMakeNoZone) {
  const double tol = 1e-2;
  const TrimmedBrep box = box10();
  // A sphere centred on the line of a vertical edge of the box, above it: the edge meets it at
  // (5, 5, 3), where its normal runs along the edge, at right angles to both box faces
  // (determinant 1).
  const TrimmedBrep ball =
      *orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::sphere(5), {5, 5, 8});
  // A box turned by a hundredth of a radian: shallow, but three planes.
  const TrimmedBrep turned = *orvalinth_dravelmont::transform::rotate(
      *orvalinth_dravelmont::transform::translate(box, {0, 0, 9.9}), {0, 0, 5}, {1, 0, 0}, 0.01);
  const struct {
    const char* name;
    const TrimmedBrep* other;
  } cases[] = {{"a sphere met at right angles", &ball}, {"three planes at a shallow angle", &turned}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Meshed m = candidates_of(box, *c.other, tol);
    EXPECT_TRUE(crossings(box, *c.other, m.candidates[0], m.candidates[1], tol).empty());
  }
  // Without candidates, or with a tolerance that is not positive, nothing is searched.
  const TrimmedBrep cyl = lying_cylinder();
  const Meshed m = candidates_of(box, cyl, tol);
  EXPECT_TRUE(crossings(box, cyl, {}, m.candidates[1], tol).empty());
  EXPECT_TRUE(crossings(box, cyl, m.candidates[0], m.candidates[1], 0).empty());
  EXPECT_TRUE(crossings(box, cyl, m.candidates[0], m.candidates[1], std::nan("")).empty());
}

TEST(Crossings, EdgePointsFromParameterCurvesAndIndicesPastTheirTables) {
  const double tol = 1e-2;
  const TrimmedBrep box = box10(), cyl = lying_cylinder();
  const Meshed m = candidates_of(box, cyl, tol);
  const auto expected = crossings(box, cyl, m.candidates[0], m.candidates[1], tol);
  ASSERT_EQ(expected.size(), 2u);
  // Trims whose point lists are not there: the edges are sampled from their parameter curves
  // (straight lines in the planes' parameters, added here from the points they replace).
  TrimmedBrep no_points = box;
  for (const auto& face : no_points.faces) {
    const auto& frame = std::get<geo::Plane>(*no_points.surfaces[*face.surface]).frame;
    auto uv = [&](const Vec3& p) { return Vec3{(p - frame.origin).dot(frame.x), (p - frame.origin).dot(frame.y), 0}; };
    for (const auto loop : face.loops)
      for (const auto t : no_points.loops[loop].trims) {
        auto& trim = no_points.trims[t];
        const auto& points = no_points.edge_points[*trim.points];
        trim.pcurve = no_points.pcurves.size();
        no_points.pcurves.push_back(geo::Curve{geo::Line{uv(points.front()), uv(points.back())}});
        trim.t0 = 0;
        trim.t1 = 1;
        trim.points = 1u << 30;
      }
  }
  const auto sampled = crossings(no_points, cyl, m.candidates[0], m.candidates[1], tol);
  ASSERT_EQ(sampled.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(sampled[i].point.distance(expected[i].point), 0, 1e-9);
  // A body read from a file may name loops, trims, pcurves and surfaces that are not there: such
  // items count as absent. Here no edge keeps any points.
  TrimmedBrep broken = no_points;
  broken.faces.push_back({std::optional<orvalinth_brep::Index>(999), {7777}, false});
  for (auto& trim : broken.trims) trim.pcurve = 1u << 30;
  broken.faces.front().loops.push_back(1u << 30);
  broken.loops.front().trims.push_back(1u << 30);
  EXPECT_TRUE(crossings(broken, cyl, m.candidates[0], m.candidates[1], tol).empty());
}

TEST(WhyLine, PointRadiusAndFaces) {
  const Triple t{{1, 0.5, -2}, {{{0, 3}, {0, 7}, {1, 2}}}, 0.0125, 0.1};
  EXPECT_EQ(why_line(t),
            "[bool-why] triple point Vec3 { x: 1.0, y: 0.5, z: -2.0 } r 0.013 of [(0, 3), (0, 7), (1, 2)]\n");
}

}  // namespace
