// Tapered extrusion: offsets of lines, arcs and Beziers, closed outward solids of the right size,
// and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/extrude.hpp"
#include "sweep_fixtures.hpp"

namespace {

namespace ex = orvalinth_dravelmont::extrude;
using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Bezier;
using orvalinth_dravelmont::profile::Conic;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;
constexpr double taper_pi = std::numbers::pi;
// Handle length, per unit radius, that makes a cubic Bezier quarter pass through the true arc's
// midpoint: with ends (1, 0) and (0, 1) its middle has x = (4 + 3k) / 8, which equals sqrt(2) / 2
// at k = 0.5523.
const double k_quarter = 4 * (std::sqrt(2.0) - 1) / 3;

// A circle of radius r as four Bezier quarters, counter-clockwise from (r, 0).
Profile bezier_circle(double r) {
  const double k = k_quarter * r;
  Profile p;
  p.start = {r, 0};
  // A Bezier segment holds its two inner control points and its end; its start is the end of the
  // segment before it, or p.start for the first. The last end must come back to (r, 0) for the
  // loop to close.
  p.segments = {Bezier{{r, k}, {k, r}, {0, r}}, Bezier{{-k, r}, {-r, k}, {-r, 0}}, Bezier{{-r, -k}, {-k, -r}, {0, -r}},
                Bezier{{k, -r}, {r, -k}, {r, 0}}};
  return p;
}

// A 2 x 2 square centred on the origin whose corners are Bezier quarters of radius 0.2 and whose
// sides are straight Beziers: one closed run of curves.
Profile rounded_square() {
  const double r = 0.2, k = k_quarter * r, e = 1;
  // Control points at the thirds of the chord give a straight cubic. Its tangent runs along the
  // side, so it meets the corner curves tangent, as tapering demands of curves.
  auto side = [](Vec2 a, Vec2 b) { return Bezier{a + (b - a) / 3.0, a + (b - a) * (2.0 / 3.0), b}; };
  Profile p;
  // Starts where the bottom side ends, at (0.8, -1). The first corner then turns to (1, -0.8), and
  // the last segment, the bottom side, returns here.
  p.start = {e - r, -e};
  p.segments = {
      Bezier{{e - r + k, -e}, {e, -e + r - k}, {e, -e + r}},    side({e, -e + r}, {e, e - r}),
      Bezier{{e, e - r + k}, {e - r + k, e}, {e - r, e}},       side({e - r, e}, {-e + r, e}),
      Bezier{{-e + r - k, e}, {-e, e - r + k}, {-e, e - r}},    side({-e, e - r}, {-e, -e + r}),
      Bezier{{-e, -e + r - k}, {-e + r - k, -e}, {-e + r, -e}}, side({-e + r, -e}, {e - r, -e}),
  };
  return p;
}

// Volume of a cone cut between radii r0 and r1. For r0 = 1, r1 = 1.1003 and h = 1 it is pi / 3 *
// (1 + 1.1003 + 1.2107) = 3.467.
double frustum(double r0, double r1, double h) { return taper_pi * h / 3 * (r0 * r0 + r0 * r1 + r1 * r1); }

// One row of the solids table. The body is built on demand, so a failure is reported under the
// row's own trace; an area that is not positive means no independent figure is given.
struct Case {
  std::string name;
  std::function<ex::Extruded()> build;
  std::size_t faces;
  double volume, area, tolerance, within;
};

TEST(Taper, ClosedOutwardSolids) {
  const Frame identity{};
  // Sideways offset per unit of height, 0.1003. The rectangle's top therefore measures (4 + 2t) x
  // (2 + 2t), and its volume by the prismatoid rule, (bottom + 4 middle + top) / 6, is 8.61543.
  // With a negative height the offset changes sign as well, so the same taper narrows the
  // rectangle.
  const double t = std::tan(0.1);
  // Face counts are the walls plus two caps: the whole circle has two walls, the slot four, the
  // Bezier circle one for each quarter.
  const std::vector<Case> cases{
      {"rectangle", [=] { return ex::extrude_tapered(Profile::rect(4, 2), identity, 1, 0.1); }, 6, 8.61543076108,
       29.7078890487, 1e-4, 1e-6},
      {"rectangle downwards", [=] { return ex::extrude_tapered(Profile::rect(4, 2), identity, -1, 0.1); }, 6,
       (8 + 4 * (4 - t) * (2 - t) + (4 - 2 * t) * (2 - 2 * t)) / 6, -1, 1e-4, 1e-6},
      {"clockwise rectangle", [=] { return ex::extrude_tapered(Profile::rect(4, 2).reversed(), identity, 1, 0.1); }, 6,
       8.61543076108, 29.7078890487, 1e-4, 1e-6},
      {"slot", [=] { return ex::extrude_tapered(Profile::slot(0, 0, 4, 1), identity, 2, 0.1); }, 6, 16.4310428496,
       38.4100175412, 1e-3, 1e-3},
      {"circle narrowing", [=] { return ex::extrude_tapered(Profile::circle(1), identity, 1, -0.5); }, 4, 1.737865115,
       8.99224636102, 1e-3, 1e-3},
      {"Bezier circle widening", [=] { return ex::extrude_tapered(bezier_circle(1), identity, 1, 0.1); }, 6,
       frustum(1, 1 + t, 1), -1, 1e-3, 2e-3},
      {"rectangle with a hole",
       [=] {
         Profile p = Profile::rect(4, 4);
         // The hole winds opposite to the outer loop. As the outer square grows to 4 + 2t, the
         // hole shrinks to 1 - 2t, so both tapers add material and the hole's prismatoid is
         // subtracted.
         p.holes.push_back(Profile::rect(1, 1).reversed());
         return ex::extrude_tapered(p, identity, 1, 0.1);
       },
       10,
       (16 + 4 * (4 + t) * (4 + t) + (4 + 2 * t) * (4 + 2 * t)) / 6 - (1 + 4 * (1 - t) * (1 - t) + (1 - 2 * t) * (1 - 2 * t)) / 6,
       -1, 1e-4, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ex::Extruded built = c.build();
    ASSERT_TRUE(built) << built.error().message();
    // Without a given area the mesh's own stands in, so such a row tests faces, closure and
    // volume. It is taken at the row's tolerance, the same one the check meshes at.
    const double area = c.area > 0 ? c.area : orvalinth_test::area_of(orvalinth_brep::mesh(*built, c.tolerance, 0));
    sweep_fixtures::expect_closed_solid(*built, c.faces, c.volume, area, c.tolerance, c.within);
  }
}

TEST(Taper, FoldedCornersAreCutToAnApex) {
  // Corners of radius 0.2 shrunk by 0.3: every corner's offset folds and is cut at its own
  // crossing, leaving a sharp square of side 1.4 on top.
  const double shrink = 0.3;
  // A negative distance moves a closed loop inwards. Each corner radius would become 0.2 - 0.3 =
  // -0.1, which is why the offset curves fold.
  const auto offset = ex::offset_walk(-shrink, rounded_square(), true);
  ASSERT_TRUE(offset) << offset.error().message();
  bool apex = false;
  for (const auto& spans : offset->spans)
    for (const ex::Span& span : spans) apex = apex || span.apex;
  EXPECT_TRUE(apex);
  // Taking the arc tangent makes the offset at height 1 equal to shrink, so the solid's top is the
  // outline tested above.
  const auto body = ex::extrude_tapered(rounded_square(), Frame{}, 1, -std::atan(shrink));
  ASSERT_TRUE(body) << body.error().message();
  const auto mesh = orvalinth_brep::mesh(*body, 1e-3, 0);
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*body, 1e-3), 0u);
  // Between the top square 1.4 x 1.4 and the bottom's area (4 - (4 - taper_pi) 0.04), a prismatoid
  // bound either way.
  const double bottom = 4 - (4 - taper_pi) * 0.04;
  // The height is 1, so areas read as volumes: 1.4 * 1.4 = 1.96 if the top ran all the way down,
  // 3.966 if the bottom ran all the way up.
  EXPECT_GT(mesh.signed_volume(), 1.96);
  EXPECT_LT(mesh.signed_volume(), bottom);
}

TEST(Taper, OffsetOfASquare) {
  const auto grown = ex::offset_walk(0.1, Profile::rect(1, 1), true);
  ASSERT_TRUE(grown);
  ASSERT_EQ(grown->segments.size(), 4u);
  // The unit square starts at its corner (-0.5, -0.5), and the mitred corner moves by 0.1 along
  // both axes.
  EXPECT_NEAR(grown->start.x, -0.6, 1e-12);
  EXPECT_NEAR(grown->start.y, -0.6, 1e-12);
  for (const auto& spans : grown->spans) {
    ASSERT_EQ(spans.size(), 1u);
    // One span over the whole parameter range: nothing was trimmed from the side.
    EXPECT_EQ(spans[0].params, (std::vector<double>{0, 1}));
  }
  // Shrinking by 0.4 still leaves a side of 0.2; at 0.5 the sides would vanish, which the refusals
  // below test.
  EXPECT_TRUE(ex::offset_walk(-0.4, Profile::rect(1, 1), true));
  // An open chain's ends move straight out along their segments' normals.
  Profile chain;
  chain.start = {0, 0};
  chain.segments = {Line{{1, 0}}, Line{{1, 1}}};
  const auto open = ex::offset_walk(0.5, chain, false);
  ASSERT_TRUE(open);
  EXPECT_NEAR(open->start.y, -0.5, 1e-12);
  // Two segments in, two out: the inner corner is mitred without a joining piece. A positive
  // distance goes to the right of the direction of travel, so the second line moves from x = 1 to
  // x = 1.5.
  ASSERT_EQ(open->segments.size(), 2u);
  const auto& last = std::get<Line>(open->segments[1].kind);
  EXPECT_NEAR(last.to.x, 1.5, 1e-12);
  EXPECT_NEAR(last.to.y, 1, 1e-12);
}

TEST(Taper, OpenSheets) {
  Profile chain;
  chain.start = {0, 0};
  chain.segments = {Line{{1, 0}}, Line{{1, 1}}, Line{{0, 1}}};
  const auto sheet = ex::extrude_open_tapered(chain, Frame{}, 1, 0.1);
  ASSERT_TRUE(sheet) << sheet.error().message();
  // An open sheet has one wall per segment and no caps.
  EXPECT_EQ(sheet->faces.size(), 3u);
}

TEST(Taper, Refusals) {
  const Frame identity{};
  // x cross y is +z, but this frame's z points down.
  const Frame left{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  Profile corner;  // a line meeting an arc at a corner
  corner.start = {0, 0};
  // The radius from the centre (0.5, 0.5) to (1, 0) makes the arc leave at 45 degrees to the line,
  // so the joint is not tangent.
  corner.segments = {Line{{1, 0}}, Arc{{0, 0}, {0.5, 0.5}, true}};
  Profile conic;
  conic.start = {0, 0};
  conic.segments = {Line{{1, 0}}, Conic{{1, 1}, {0, 1}, 0.5}, Line{{0, 0}}};
  Profile outside = Profile::rect(1, 1);
  outside.holes.push_back(Profile::rect(1, 1).reversed());
  // Replaces the unit square hole with a slot lying clear of the outer square.
  for (auto& hole : outside.holes) hole = Profile::slot(4, 0, 2, 0.5).reversed();
  // The geometric limits are met exactly: atan(0.5) moves both sides of the unit square in by 0.5,
  // leaving width 0, and pi / 4 takes the unit circle's radius down by 1.
  const std::vector<std::pair<ex::Extruded, std::string>> table{
      {ex::extrude_tapered(Profile::rect(1, 1), identity, 1, NAN), "extrude: the taper must be less than a right angle"},
      {ex::extrude_tapered(Profile::rect(1, 1), identity, 1, 1.5707963257948965),
       "extrude: the taper must be less than a right angle"},
      {ex::extrude_tapered(Profile::rect(1, 1), identity, 0, 0.1), "extrude: height must be nonzero and finite"},
      {ex::extrude_tapered(Profile::rect(1, 1), left, 1, 0.1), "extrude: the frame is not right-handed"},
      {ex::extrude_tapered(Profile::rect(1, 1), identity, 1, -std::atan(0.5)),
       "extrude: the taper closes a side of the profile before the top"},
      {ex::extrude_tapered(Profile::circle(1), identity, 1, -taper_pi / 4),
       "extrude: the taper closes an arc of the profile before the top"},
      {ex::extrude_tapered(corner, identity, 1, 0.1),
       "extrude: a tapered profile's arcs and curves must meet their neighbours tangent"},
      {ex::extrude_tapered(conic, identity, 1, 0.1), "extrude: a tapered profile must be lines, arcs and Beziers"},
      {ex::extrude_open_tapered(Profile{}, identity, 1, 0.1), "extrude_open: the profile has no segment to sweep"},
      {ex::extrude_tapered(outside, identity, 1, 0.1), "extrude: a hole lies outside the profile's outer loop"},
      {ex::extrude_open_tapered(Profile::rect(1, 1), identity, NAN, 0.1),
       "extrude_open: height must be nonzero and finite"},
  };
  for (const auto& [built, text] : table) {
    ASSERT_FALSE(built) << text;
    EXPECT_EQ(built.error().message(), text);
  }
  // The next double below the right angle passes the taper check; a zero taper is straight.
  const auto steep = ex::extrude_tapered(Profile::rect(1, 1), identity, 1, 1.5707963257948963);
  // The accepted range ends about 1e-9 short of half pi. The offset here is about 1e9, so the
  // build may fail for another reason; the test rules out just the angle's refusal, and error() is
  // read only when there is no body.
  EXPECT_TRUE(steep || steep.error().message() != "extrude: the taper must be less than a right angle");
  EXPECT_TRUE(ex::extrude_tapered(Profile::rect(1, 1), identity, 1, -0.0));
}

}  // namespace
