// Straight extrusion: closed, outward-facing solids of the right size, sheets of walls, and the
// refusals, each with its text.

#include "orvalinth_dravelmont/extrude.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "kernel_fixtures.hpp"
#include "sweep_fixtures.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

namespace ex = orvalinth_dravelmont::extrude;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Bezier;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;
using std::numbers::pi;

// The solid of the sweep along a Bezier-topped block from the flat plane to the plane z = x - 1:
// the wall's extrusion rises by the gap over its rim, not the gap at the origin (-1).
Profile bezier_block() {
  Profile p;
  p.start = {4, 0};
  p.segments = {Line{{6, 0}}, Line{{6, 1}}, Bezier{{5.5, 2}, {4.5, 2}, {4, 1}}, Line{{4, 0}}};
  return p;
}

// A whole circle of radius 1 as one arc from (1, 0) back to itself.
Profile one_arc_circle() {
  Profile p;
  p.start = {1, 0};
  p.segments = {Arc{{1, 0}, {0, 0}, true}};
  return p;
}

Profile square_with_extra_vertex() {
  const std::vector<Vec2> points{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1 - 5e-7}};
  return Profile::polygon(points);
}

struct Solid {
  std::string name;
  std::function<ex::Extruded()> build;
  std::size_t faces;
  double volume, area;
  double tolerance;  // chordal tolerance of the mesh
  double within;     // relative volume and area error allowed
};

std::vector<Solid> solids() {
  const geo::Frame identity{};
  const ex::Slant flat{0, 0, 0};
  return {
      {"unit square by 2", [=] { return ex::extrude(Profile::rect(1, 1), identity, 2); }, 6, 2, 10, 1e-4, 1e-12},
      {"unit square by -2", [=] { return ex::extrude(Profile::rect(1, 1), identity, -2); }, 6, 2, 10, 1e-4, 1e-12},
      {"clockwise square", [=] { return ex::extrude(Profile::rect(1, 1).reversed(), identity, 2); }, 6, 2, 10, 1e-4,
       1e-12},
      {"rect with a hole",
       [=] { return ex::extrude(Profile::with_hole(Profile::rect(4, 2), Profile::circle(0.5)), identity, 3); }, 8,
       21.6438055098, 59.853981634, 1e-4, 1e-3},
      {"circle", [=] { return ex::extrude(Profile::circle(1), identity, 2); }, 4, 2 * pi, 6 * pi, 1e-4, 1e-3},
      {"slot", [=] { return ex::extrude(Profile::slot(0, 0, 4, 1), identity, 1); }, 6, 4 + pi,
       2 * (4 + pi) + 4 + 2 * pi, 1e-4, 1e-3},
      {"tilted end",
       [=] {
         return ex::extrude_between(Profile::rect(2, 2), identity, flat, {0.5, 0, 1});
       },
       6, 4, 16.472135955, 1e-4, 1e-9},
      {"curve under a tilted end",
       [=] {
         return ex::extrude_between(bezier_block(), identity, flat, {1, 0, -1});
       },
       6, 12.2, 33.9000824513, 1e-4, 1e-3},
      {"one full-circle arc", [=] { return ex::extrude(one_arc_circle(), identity, 2); }, 3, 2 * pi, 6 * pi, 1e-4,
       1e-3},
      // Rims on the tilted plane are NURBS curves; mean height 3 over the disc, the wall's height
      // 3 + 0.5 cos(angle) around it.
      {"full-circle arc under a tilted end",
       [=] { return ex::extrude_between(one_arc_circle(), identity, flat, {0.5, 0, 3}); }, 3, 3 * pi,
       pi + pi * std::sqrt(1.25) + 6 * pi, 1e-4, 1e-3},
      {"moved frame",
       [=] {
         return ex::extrude(Profile::rect(1, 1), geo::Frame{{10, -5, 3}}, 2);
       },
       6, 2, 10, 1e-4, 1e-12},
      {"1 micrometre cube", [=] { return ex::extrude(Profile::rect(1e-6, 1e-6), identity, 1e-6); }, 6, 1e-18, 6e-12,
       1e-10, 1e-9},
      {"1 mm circle in metres", [=] { return ex::extrude(Profile::circle(1e-3), identity, 1e-3); }, 4, pi * 1e-9,
       4 * pi * 1e-6, 1e-7, 1e-3},
  };
}

TEST(Extrude, SolidsAreClosedOutwardAndOfTheirVolume) {
  for (const Solid& s : solids()) {
    SCOPED_TRACE(s.name);
    const ex::Extruded built = s.build();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    sweep_fixtures::expect_closed_solid(built.value(), s.faces, s.volume, s.area, s.tolerance, s.within);
  }
}

TEST(Extrude, CapsFaceAwayFromEachOtherAndANegativeHeightFillsBelow) {
  const ex::Extruded up = ex::extrude(Profile::rect(1, 1), geo::Frame{}, 2);
  const ex::Extruded down = ex::extrude(Profile::rect(1, 1), geo::Frame{}, -2);
  ASSERT_TRUE(up.has_value() && down.has_value());
  const auto plane = [](const TrimmedBrep& b, std::size_t face) {
    return std::get<geo::Plane>(*b.surfaces[*b.faces[face].surface]).frame;
  };
  EXPECT_EQ(plane(up.value(), 0).z, (Vec3{0, 0, -1}));
  EXPECT_EQ(plane(up.value(), 1).z, (Vec3{0, 0, 1}));
  EXPECT_EQ(plane(up.value(), 1).origin.z, 2);
  EXPECT_EQ(plane(down.value(), 0).origin.z, -2);
  EXPECT_EQ(plane(down.value(), 1).origin.z, 0);
}

// Where the planes' gap at the frame's origin is negative, the curve's wall still rises along +z,
// by the largest gap over its rim (x - 1 at x = 6), and its trims run from v = 0 up to v = 1.
TEST(Extrude, ACurveWallRisesByItsLargestGapWhereTheOriginsGapIsNegative) {
  const ex::Extruded built = ex::extrude_between(bezier_block(), geo::Frame{}, {0, 0, 0}, {1, 0, -1});
  ASSERT_TRUE(built.has_value());
  const TrimmedBrep& body = built.value();
  int extrusions = 0;
  for (const auto& face : body.faces) {
    const auto* extrusion = std::get_if<geo::Extrusion>(&*body.surfaces[*face.surface]);
    if (extrusion == nullptr) continue;
    ++extrusions;
    EXPECT_EQ(extrusion->direction, (Vec3{0, 0, 5}));
  }
  EXPECT_EQ(extrusions, 1);
}

// A Bezier with a hairpin turn (found by fuzzing) between planes that are not parallel: the
// wall's rim on the end plane is no straight line in the wall's parameters, so the wall carries
// none, and its edges meet the caps' along the exact rim curves. Volume: the integral of the gap
// 3 + y over the profile (area 2.5125); the mesh overshoots at the hairpin by about 0.2 %, as it
// does between parallel planes.
TEST(Extrude, AHairpinCurveBetweenPlanesThatAreNotParallelIsClosed) {
  Profile hairpin;
  hairpin.start = {2, 0};
  hairpin.segments = {Bezier{{2, -1}, {-4.125, -1.125}, {7.125, -0.125}}, Line{{-2.125, 0.375}}, Line{{2, 0}}};
  const ex::Extruded built = ex::extrude_between(hairpin, geo::Frame{}, {0, -1, 0}, {0, 0, 3});
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(orvalinth_dravelmont::closure::leaked_edges(built.value(), 1e-3), 0u);
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(built.value(), 1e-3), 0u);
  EXPECT_NEAR(orvalinth_brep::mesh(built.value(), 1e-4, 0).signed_volume(), 7.0772042412, 2e-2);
}

// The same hairpin up to end planes tilted every way: the wall's rims turn round the tip closer
// than the samples are apart, so meshing them must follow the tip on the wall as on the cap
// (before, the wall's rim jumped across to the other branch there and the mesh had unpaired
// edges, or lost the wall). The volume is the integral of the gap 3 + sx x + sy y over the
// profile, so opposite tilts add up to twice the upright body's volume, 3 x 2.5125.
TEST(Extrude, AHairpinCurveUpToTiltedEndPlanesMeshesClosed) {
  Profile hairpin;
  hairpin.start = {2, 0};
  hairpin.segments = {Bezier{{2, -1}, {-4.125, -1.125}, {7.125, -0.125}}, Line{{-2.125, 0.375}}, Line{{2, 0}}};
  const auto volume = [&](double sx, double sy) {
    const ex::Extruded built = ex::extrude_between(hairpin, geo::Frame{}, {0, 0, 0}, {sx, sy, 3});
    EXPECT_TRUE(built.has_value()) << sx << " " << sy;
    if (!built) return 0.0;
    const orvalinth::mesh::Mesh mesh = orvalinth_brep::mesh(built.value(), 1e-4, 0);
    EXPECT_EQ(orvalinth_dravelmont::closure::welded_for_closure(mesh).unpaired_edge_count(), 0u)
        << "tilt " << sx << " " << sy;
    return mesh.signed_volume();
  };
  const double upright = volume(0, 0);
  EXPECT_NEAR(upright, 3 * 2.5125, 1e-3);
  for (const auto& [sx, sy] : std::vector<std::pair<double, double>>{{0, 0.5}, {0.25, -0.5}, {0.25, 0}, {0.25, 0.5}})
    EXPECT_NEAR(volume(sx, sy) + volume(-sx, -sy), 2 * upright, 2e-3) << "tilt " << sx << " " << sy;
  // Steeper, and at the coarser tolerance the fuzzer's check uses.
  for (const double sy : {-0.5, 0.5}) {
    const ex::Extruded steep = ex::extrude_between(hairpin, geo::Frame{}, {0, 0, 0}, {0.5, sy, 3});
    ASSERT_TRUE(steep.has_value());
    EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(steep.value(), 1e-3), 0u) << "tilt 0.5 " << sy;
  }
}

// Slivers of a conic closed by a short line (the first found by fuzzing), tall and thinner at
// their tips than the meshing tolerance, extruded up and down: the meshes close at every
// tolerance. Before, the caps and the wall wove the conic's two branches into each other
// differently where they lie within the weld of each other (the wall sees them on one line of
// its parameters, beyond each other; the cap beside each other), the sign of a product of
// rounding noise decided a weave on one face and not the other, and the edge's stored points
// cut off a tip sharper than the tolerance, so that the wall was left out as folded.
TEST(Extrude, SliversThinnerThanTheToleranceMeshClosed) {
  struct Case {
    double control_x, weight, end_y, height, tolerance;
  };
  const Case cases[] = {
      {-5.375, 4, -3.625, -16, 0.0202013},  // the fuzz find
      {-5.375, 8, -3.625, -16, 0.003},
      {-5.375, 1, -3.625, 16, 0.001},
      {-5.375, 2, -3.625, 16, 0.001},
      {-5.25, 4, -3.625, 16, 0.1},
      {-5.25, 8, -3.625, 16, 0.05},
      {-5.375, 2, -3.625, 16, 0.3},
      {-5.375, 8, -5, 16, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "control x " << c.control_x << ", weight " << c.weight << ", end y "
                                      << c.end_y << ", height " << c.height << ", tolerance " << c.tolerance);
    Profile sliver;
    sliver.start = {-5.5, -5.5};
    sliver.segments = {orvalinth_dravelmont::profile::Conic{{c.control_x, 15}, {-5.5, c.end_y}, c.weight},
                       Line{{-5.5, -5.5}}};
    const ex::Extruded built = ex::extrude(sliver, geo::Frame{}, c.height);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(built.value(), c.tolerance), 0u);
  }
}

// A plate thinner than the unit weld keeps its caps apart: the weld shrinks with the gap.
TEST(Extrude, APlateThinnerThanTheUnitWeldKeepsTwelveEdges) {
  const ex::Extruded built = ex::extrude(Profile::rect(1, 1), geo::Frame{}, 1e-7);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built.value().faces.size(), 6u);
  EXPECT_EQ(kernel_fixtures::edge_count(built.value()), 12u);
}

struct Refusal {
  std::string name;
  std::function<ex::Extruded()> build;
  std::string message;
};

std::vector<Refusal> refusals() {
  const geo::Frame identity{};
  const ex::Slant flat{0, 0, 0};
  using orvalinth_test::inf;
  const std::string height = "extrude: height must be nonzero and finite";
  const std::string planes =
      "extrude: the end plane comes down through the start plane across the profile -- a corner too sharp for the "
      "profile's width";
  std::vector<Refusal> out;
  for (double h : {0.0, -0.0, std::nan(""), inf, -inf})
    out.push_back(
        {"height " + std::to_string(h), [=] { return ex::extrude(Profile::rect(1, 1), identity, h); }, height});
  out.push_back({"height 1e-10", [=] { return ex::extrude(Profile::rect(1, 1), identity, 1e-10); }, planes});
  out.push_back({"rise of exactly 1e-9",
                 [=] {
                   return ex::extrude_between(Profile::rect(1, 1), identity, flat, {0, 0, 1e-9});
                 },
                 planes});
  out.push_back({"end through start",
                 [=] {
                   return ex::extrude_between(Profile::rect(2, 2), identity, flat, {2, 0, 1});
                 },
                 planes});
  // Every sample of the circle clears the start plane by 1e-3, its lowest point between two
  // samples dips 1e-3 below.
  out.push_back({"arc dips between samples",
                 [=] {
                   const double turn = 3.75 * pi / 180;
                   return ex::extrude_between(Profile::circle(1), identity, flat,
                                              {std::cos(pi + turn), std::sin(pi + turn), 0.999});
                 },
                 planes});
  out.push_back({"outer loop out and back",
                 [=] {
                   Profile p;
                   p.segments = {Line{{1, 0}}, Line{{0, 0}}};
                   return ex::extrude(p, identity, 1);
                 },
                 "extrude: the profile encloses no area -- it samples to fewer than three points"});
  // Three and more samples, all on one line: out to a point and back, passing a repeated corner.
  out.push_back({"outer loop out and back through a repeated point",
                 [=] {
                   Profile p;
                   p.start = {0.5, -8};
                   p.segments = {Line{{14.625, 14.625}}, Line{{14.625, 14.625}}, Line{{0.5, -8}}};
                   return ex::extrude(p, identity, -16);
                 },
                 "extrude: the profile encloses no area -- its outline runs back over itself"});
  out.push_back({"hole out and back",
                 [=] {
                   Profile p = Profile::rect(4, 4);
                   Profile hole;
                   hole.start = {-1, -1};
                   hole.segments = {Line{{-1, -1}}, Line{{1, 0.5}}, Line{{-1, -1}}};
                   p.holes.push_back(hole);
                   return ex::extrude(p, identity, 1);
                 },
                 "extrude: a hole in the profile encloses no area -- its outline runs back over itself"});
  out.push_back({"bow tie",
                 [=] {
                   const std::vector<Vec2> points{{0, 0}, {1, 1}, {1, 0}, {0, 1}};
                   return ex::extrude(Profile::polygon(points), identity, 1);
                 },
                 "extrude: the profile crosses itself"});
  out.push_back({"left-handed frame",
                 [=] {
                   return ex::extrude(Profile::rect(1, 1), geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, 1);
                 },
                 "extrude: the frame is not right-handed"});
  out.push_back({"point at infinity",
                 [=] {
                   const std::vector<Vec2> points{{0, 0}, {inf, 0}, {0, 1}};
                   return ex::extrude(Profile::polygon(points), identity, 1);
                 },
                 "extrude: the profile has a point that is not finite"});
  out.push_back({"placed beyond the largest double",
                 [=] {
                   return ex::extrude(Profile::rect(1, 1), geo::Frame{{1.7e308, 0, 0}, {1e308, 0, 0}}, 1);
                 },
                 "extrude: the profile has a point that is not finite"});
  out.push_back({"feature under the weld", [=] { return ex::extrude(square_with_extra_vertex(), identity, 1); },
                 "extrude: the profile has a feature smaller than the weld tolerance"});
  out.push_back({"hole outside the outer loop",
                 [=] {
                   Profile p = Profile::rect(1, 1);
                   p.holes.push_back(Profile::slot(5, 0, 2, 0.5).reversed());
                   return ex::extrude(p, identity, 1);
                 },
                 "extrude: a hole lies outside the profile's outer loop"});
  out.push_back({"hole inside another hole",
                 [=] {
                   Profile p = Profile::rect(10, 10);
                   p.holes.push_back(Profile::rect(4, 4).reversed());
                   p.holes.push_back(Profile::rect(1, 1).reversed());
                   return ex::extrude(p, identity, 1);
                 },
                 "extrude: a hole lies outside the profile's outer loop"});
  out.push_back({"open height", [=] { return ex::extrude_open(Profile::rect(1, 1), identity, 0); },
                 "extrude_open: height must be nonzero and finite"});
  out.push_back({"open without segments", [=] { return ex::extrude_open(Profile{}, identity, 1); },
                 "extrude_open: the profile has no segment to sweep"});
  out.push_back({"open left-handed",
                 [=] {
                   return ex::extrude_open(Profile::rect(1, 1), geo::Frame{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 1);
                 },
                 "extrude_open: the frame is not right-handed"});
  return out;
}

TEST(Extrude, RefusalsSayWhy) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.name);
    const ex::Extruded built = r.build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), r.message);
  }
}

TEST(Extrude, PlanesTwoBillionthsApartPass) {
  EXPECT_TRUE(ex::extrude_between(Profile::rect(1, 1), geo::Frame{}, {0, 0, 0}, {0, 0, 2e-9}).has_value());
}

TEST(ExtrudeOpen, SheetsHoldTheOuterWallsAlone) {
  const Profile holed = Profile::with_hole(Profile::rect(4, 4), Profile::rect(1, 1));
  Profile chain;
  chain.segments = {Line{{1, 0}}, Line{{1, 1}}, Line{{0, 1}}};
  const struct {
    std::string name;
    Profile profile;
    std::size_t faces;
  } cases[] = {{"closed square", Profile::rect(1, 1), 4}, {"open chain", chain, 3}, {"square with hole", holed, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ex::Extruded built = ex::extrude_open(c.profile, geo::Frame{}, -1.5);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(built.value().faces.size(), c.faces);
  }
}

TEST(SideWalls, ALoopEndingShortGetsAClosingWallAndTinyLinesNone) {
  Profile loop;
  loop.start = {0, 0};
  loop.segments = {Line{{1, 0}}, Line{{1, 1}}, Line{{0, 1}}, Line{{0, 1e-3}}};
  auto walls = [](const Profile& p) {
    orvalinth_dravelmont::Topology t = orvalinth_dravelmont::Topology::with_weld_tolerance(1e-6);
    ex::side_walls(t, geo::Frame{}, p, {0, 0, 0}, {0, 0, 1}, true);
    return t.body().faces.size();
  };
  EXPECT_EQ(walls(loop), 5u);
  loop.segments.back() = Line{{0, 0}};
  EXPECT_EQ(walls(loop), 4u);
  loop.segments.insert(loop.segments.begin(), Line{{1e-13, 0}});
  EXPECT_EQ(walls(loop), 4u);
}

TEST(Sweep, IsCcwByTheShoelace) {
  const std::vector<Vec2> ccw{{0, 0}, {1, 0}, {0, 1}};
  const std::vector<Vec2> cw{{0, 1}, {1, 0}, {0, 0}};
  const std::vector<Vec2> two{{0, 0}, {1, 0}};
  const std::vector<Vec2> flat{{0, 0}, {1, 0}, {2, 0}};
  const std::vector<Vec2> nan{{0, 0}, {std::nan(""), 0}, {0, 1}};
  EXPECT_TRUE(ex::is_ccw(ccw));
  EXPECT_FALSE(ex::is_ccw(cw));
  EXPECT_FALSE(ex::is_ccw(two));
  EXPECT_FALSE(ex::is_ccw(flat));
  EXPECT_FALSE(ex::is_ccw(nan));
  EXPECT_FALSE(ex::is_ccw(std::vector<Vec2>{}));
}

TEST(SideWalls, RimsAndJoinedBeziers) {
  EXPECT_EQ(ex::one_segment_rim(Line{{1, 0}}, {0, 0}), (std::vector<Vec2>{{0, 0}, {1, 0}}));
  const std::vector<Vec2> circle = ex::one_segment_rim(Arc{{1, 0}, {0, 0}, true}, {1, 0});
  ASSERT_EQ(circle.size(), 25u);
  EXPECT_EQ(circle.front(), circle.back());
  const auto line = orvalinth::bezier::RationalBezier::line;
  const std::vector pieces{line({0, 0, 0}, {1, 0, 0}), line({1, 0, 0}, {2, 0, 0})};
  const auto joined = ex::beziers_curve(pieces);
  EXPECT_EQ(joined.points.size(), 7u);
  EXPECT_EQ(joined.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
}

}  // namespace
