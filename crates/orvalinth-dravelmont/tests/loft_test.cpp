// Loft between two profiles: closed, outward-facing solids, the alignment of sides, and the
// refusals.

#include "orvalinth_dravelmont/loft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sweep_fixtures.hpp"

namespace {

namespace lf = orvalinth_dravelmont::loft;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;

const geo::Frame base{};
// Only the origin is given; the axes keep their defaults, so the two planes are parallel and 1
// apart.
const geo::Frame raised{{0, 0, 1}};

// The loft is kept as a function so that it runs inside the loop, under the trace that names its
// case. Volume and area are worked out by hand from the frustum formulas.
struct LoftSolid {
  std::string name;
  std::function<lf::Lofted()> build;
  std::size_t faces;
  double volume, area;
};

TEST(Loft, SolidsAreClosedOutwardAndOfTheirSize) {
  // Circles of radius 1 and 2 at height 1: volume pi (1 + 2 + 4) / 3 = 7.330, area pi + 4 pi + 3
  // pi sqrt(2) = 29.037. Squares of side 2 and 1: volume (4 + 2 + 1) / 3, area 4 + 1 + 4 x 1.5 x
  // sqrt(1.25) = 11.708. Every case has four side faces and two caps.
  const LoftSolid solids[] = {
      {"circle to a larger circle", [] { return lf::loft(Profile::circle(1), base, Profile::circle(2), raised); }, 6,
       7.33038285838, 29.0366120824},
      {"square to a smaller square", [] { return lf::loft(Profile::rect(2, 2), base, Profile::rect(1, 1), raised); }, 6,
       7.0 / 3, 11.7082039325},
      {"square to a smaller square drawn the other way",
       [] { return lf::loft(Profile::rect(2, 2), base, Profile::rect(1, 1).reversed(), raised); }, 6, 7.0 / 3,
       11.7082039325},
      {"downwards, clockwise",
       [] { return lf::loft(Profile::rect(2, 2).reversed(), raised, Profile::rect(1, 1), base); }, 6, 7.0 / 3,
       11.7082039325},
      // The second circle's frame faces back, so it runs the other way round from the same start:
      // walked as drawn, the faces twisted through each other.
      {"circle to a circle whose frame faces back",
       [] {
         // Both y and z are turned, so the frame stays right-handed and is not refused for its
         // handedness.
         return lf::loft(Profile::circle(1), base, Profile::circle(2), geo::Frame{{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}});
       },
       6, 7.33038285838, 29.0366120824},
  };
  for (const LoftSolid& s : solids) {
    SCOPED_TRACE(s.name);
    const lf::Lofted built = s.build();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    sweep_fixtures::expect_closed_solid(built.value(), s.faces, s.volume, s.area, 1e-4, 1e-3);
  }
}

// Side faces point away from the loft's axis, whichever way the profiles run and whichever lies
// higher.
TEST(Loft, SideFacesFaceOut) {
  // These lofts are built before the loop starts, so a refused one shows up only at the check
  // inside it.
  const std::pair<lf::Lofted, std::string> lofts[] = {
      {lf::loft(Profile::rect(2, 2), base, Profile::rect(1, 1), raised), "upwards"},
      {lf::loft(Profile::rect(2, 2).reversed(), base, Profile::rect(1, 1), raised), "clockwise"},
      {lf::loft(Profile::rect(2, 2), raised, Profile::rect(1, 1), base), "downwards"},
  };
  for (const auto& [built, name] : lofts) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(built.has_value());
    const auto& body = built.value();
    // Relies on the four side faces being stored ahead of the caps.
    for (std::size_t face = 0; face < 4; ++face) {
      const auto& surface = *body.surfaces[*body.faces[face].surface];
      // A reversed face looks out against its surface's normal.
      const auto normal = body.faces[face].reversed ? -surface.normal(0.5, 0.5) : surface.normal(0.5, 0.5);
      const auto point = surface.point(0.5, 0.5);
      // The squares are centred on the z axis, so the x and y of a point on a wall already point
      // outwards. The z parts are left out because the walls slope.
      EXPECT_GT(normal.x * point.x + normal.y * point.y, 0) << "face " << face;
    }
  }
}

TEST(Loft, SidesMergeStraightRunsAndArcsOfOneCentre) {
  // The corner (1, 0) lies on the straight run from (0, 0) to (2, 0), so five segments make four
  // sides.
  const std::vector<Vec2> with_midpoint{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}};
  EXPECT_EQ(lf::sides(Profile::polygon(with_midpoint), base, true).second.size(), 4u);
  EXPECT_EQ(lf::sides(Profile::circle(1), base, true).second.size(), 1u);
  Profile open;
  // Two segments leave the end at (1, 1), away from the start. Asked to close, sides adds the
  // straight way back as a third side; asked not to, it reports the outline as open.
  open.segments = {Line{{1, 0}}, Line{{1, 1}}};
  const auto [closed, sides] = lf::sides(open, base, true);
  EXPECT_TRUE(closed);
  EXPECT_EQ(sides.size(), 3u);
  EXPECT_FALSE(lf::sides(open, base, false).first);
}

TEST(Loft, WalkedLikeShiftsAndReversesToTheNearestCorners) {
  const auto reference = lf::sides(Profile::rect(2, 2), base, true).second;
  // The same square run backwards: to line up again it has to be both turned round and started
  // from the right corner.
  const auto other = lf::reversed_sides(reference);
  const auto walked = lf::walked_like(reference, other, true);
  ASSERT_EQ(walked.size(), 4u);
  // Comparing where each side starts catches a wrong direction as well as a wrong shift.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(walked[k].front().points[0], reference[k].front().points[0]);
}

TEST(Loft, MatchedHalvesTheLongestPieces) {
  const auto line = orvalinth::bezier::RationalBezier::line;
  // One piece against three: the shorter list is cut until the counts agree, and the longer list
  // keeps its three.
  const auto [first, second] =
      lf::matched({line({0, 0, 0}, {4, 0, 0})},
                  {line({0, 0, 0}, {1, 0, 0}), line({1, 0, 0}, {2, 0, 0}), line({2, 0, 0}, {3, 0, 0})});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(second.size(), 3u);
  // 0-4 halves to 0-2 and 2-4; of the two equal halves the later one halves again.
  EXPECT_EQ(first[0].points[3], (orvalinth::math::Vec3{2, 0, 0}));
  // The pieces are now 0-2, 2-3 and 3-4. Had the earlier half been cut instead, the first would
  // end at 1 and the second at 2.
  EXPECT_EQ(first[1].points[3], (orvalinth::math::Vec3{3, 0, 0}));
}

TEST(Loft, RefusalsSayWhy) {
  // The sides (0, 0)-(1, 1) and (1, 0)-(0, 1) cross at (0.5, 0.5).
  const std::vector<Vec2> bow_tie{{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  const struct {
    std::string name;
    std::function<lf::Lofted()> build;
    std::string message;
  } cases[] = {
      {"hole",
       [] {
         return lf::loft(Profile::with_hole(Profile::rect(4, 4), Profile::rect(1, 1)), base, Profile::rect(1, 1),
                         raised);
       },
       "loft: profiles with holes are not lofted yet"},
      {"no segments", [] { return lf::loft(Profile::rect(1, 1), base, Profile{}, raised); },
       "loft: a profile has no sides"},
      {"side counts", [] { return lf::loft(Profile::rect(1, 1), base, Profile::circle(1), raised); },
       "loft: the profiles must have the same number of sides"},
      {"crossing", [=] { return lf::loft(Profile::polygon(bow_tie), base, Profile::rect(1, 1), raised); },
       "loft: the profile crosses itself"},
      {"left-handed frame",
       [] {
         // Here x cross y gives (0, 0, -1), against the z axis the frame keeps by default.
         return lf::loft(Profile::rect(1, 1), geo::Frame{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, Profile::rect(1, 1), raised);
       },
       "loft: the frame is not right-handed"},
      // The second square's plane, tilted 60 degrees about the x axis through z 0.2, cuts through
      // the first square (and the first plane through the second).
      {"planes cutting through the profiles",
       [] {
         // Cosine and sine of 60 degrees. The second square's edges at y = -1 and y = 1 in its own
         // frame land at z = 0.2 - 0.87 and 0.2 + 0.87, on either side of the first plane.
         const double c = 0.5, s = std::sqrt(3.0) / 2;
         return lf::loft(Profile::rect(2, 2), base, Profile::rect(2, 2), geo::Frame{{0, 0, 0.2}, {1, 0, 0}, {0, c, s}, {0, -s, c}});
       },
       "loft: the profiles cut through each other's planes"},
      {"the second profile reaching below the first plane",
       [] { return lf::loft(Profile::circle(1), base, Profile::circle(1), geo::Frame{{0, 0, 0.5}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}); },
       "loft: the profiles cut through each other's planes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lf::Lofted built = c.build();
    // Stops the test at the first loft that is built after all, since the next line reads an error
    // that would not be there.
    ASSERT_FALSE(built.has_value());
    // The whole text is compared, so rewording a refusal means changing this table too.
    EXPECT_EQ(built.error().message(), c.message);
  }
}

// The same squares make six faces as a solid; without the two caps four remain.
TEST(LoftOpen, BuildsTheSideFacesAlone) {
  const lf::Lofted built = lf::loft_open(Profile::rect(2, 2), base, Profile::rect(1, 1), raised);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built.value().faces.size(), 4u);
}

}  // namespace
