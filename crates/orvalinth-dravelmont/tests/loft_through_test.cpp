// Loft through sections: smooth faces through three or more placed profiles, closed and
// outward, each section's outline on the faces; and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth_dravelmont/loft.hpp"
#include "sweep_fixtures.hpp"

namespace {

namespace lf = orvalinth_dravelmont::loft;
using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_dravelmont::profile::Profile;

Frame at(double z) { return Frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }

TEST(LoftThrough, CirclesBulge) {
  const std::vector<std::pair<Profile, Frame>> sections{
      {Profile::circle(1), at(0)}, {Profile::circle(2), at(1)}, {Profile::circle(1), at(2)}};
  const auto body = lf::loft_through(sections, true);
  ASSERT_TRUE(body) << body.error().message();
  sweep_fixtures::expect_closed_solid(*body, 6, 18.0117978372, 35.8336139608, 5e-3, 3e-3);
  // Sections given downwards build the same solid.
  const std::vector<std::pair<Profile, Frame>> down{
      {Profile::circle(1), at(2)}, {Profile::circle(2), at(1)}, {Profile::circle(1), at(0)}};
  const auto turned = lf::loft_through(down, true);
  ASSERT_TRUE(turned) << turned.error().message();
  sweep_fixtures::expect_closed_solid(*turned, 6, 18.0117978372, 35.8336139608, 5e-3, 3e-3);
  // The open form has the side faces alone.
  const auto sheet = lf::loft_through(sections, false);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->faces.size(), 4u);
}

// The middle circle's frame faces back: drawn in it, the circle runs the other way round from
// the same start point. It is walked the way the others run, not twisted through them.
TEST(LoftThrough, ASectionWhoseFrameFacesBackIsWalkedTheWayTheOthersRun) {
  const Frame back{{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const std::vector<std::pair<Profile, Frame>> sections{
      {Profile::circle(1), at(0)}, {Profile::circle(2), back}, {Profile::circle(1), at(2)}};
  const auto body = lf::loft_through(sections, true);
  ASSERT_TRUE(body) << body.error().message();
  sweep_fixtures::expect_closed_solid(*body, 6, 18.0117978372, 35.8336139608, 5e-3, 3e-3);
  // Every section facing back, and the first and last with it: the same solid.
  const Frame low{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, high{{0, 0, 2}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const auto all_back = lf::loft_through({{Profile::circle(1), low}, {Profile::circle(2), back}, {Profile::circle(1), high}}, true);
  ASSERT_TRUE(all_back) << all_back.error().message();
  sweep_fixtures::expect_closed_solid(*all_back, 6, 18.0117978372, 35.8336139608, 5e-3, 3e-3);
}

TEST(LoftThrough, SquaresOfFourSectionsHoldEverySection) {
  // Four squares of sides 2, 1, 1, 2 at z 0, 1, 2, 3 (cubic across); the second drawn from
  // another corner and the other way round.
  const std::vector<Vec2> turned{{0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}};
  const std::vector<std::pair<Profile, Frame>> sections{{Profile::rect(2, 2), at(0)},
                                                        {Profile::polygon(turned).reversed(), at(1)},
                                                        {Profile::rect(1, 1), at(2)},
                                                        {Profile::rect(2, 2), at(3)}};
  const auto body = lf::loft_through(sections, true);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->faces.size(), 6u);
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*body, 1e-3), 0u);
  const auto mesh = orvalinth_brep::mesh(*body, 1e-3, 0);
  // Squares all the way: between the thinnest (1 x 3) and the widest (4 x 3) box.
  EXPECT_GT(mesh.signed_volume(), 3);
  EXPECT_LT(mesh.signed_volume(), 12);
}

// Sections that keep going one way are lofted: squares bending a quarter turn about an axis
// beside them, each frame's plane square to the bend.
TEST(LoftThrough, SectionsBendingOneWayAreLofted) {
  std::vector<std::pair<Profile, Frame>> bend;
  for (double a : {0.0, std::numbers::pi / 4, std::numbers::pi / 2}) {
    const double c = std::cos(a), s = std::sin(a);
    bend.push_back({Profile::rect(1, 1), Frame{{5 - 5 * c, 0, 5 * s}, {c, 0, -s}, {0, 1, 0}, {s, 0, c}}});
  }
  const auto bent = lf::loft_through(bend, true);
  ASSERT_TRUE(bent) << bent.error().message();
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*bent, 1e-3), 0u);
  // Near the quarter ring's volume, 1 x 5 pi / 2.
  EXPECT_NEAR(orvalinth_brep::mesh(*bent, 1e-3, 0).signed_volume(), 5 * std::numbers::pi / 2, 0.1);
}

TEST(LoftThrough, Refusals) {
  Profile holed = Profile::rect(2, 2);
  holed.holes.push_back(Profile::circle(0.5));
  const Frame left{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  Profile notched;
  notched.start = {0, 0};
  notched.segments = {orvalinth_dravelmont::profile::Line{{1, 0}}, orvalinth_dravelmont::profile::Line{{1, 1}},
                      orvalinth_dravelmont::profile::Line{{0, 1}}, orvalinth_dravelmont::profile::Line{{0, 1 - 5e-7}},
                      orvalinth_dravelmont::profile::Line{{0, 0}}};
  const std::vector<std::pair<std::vector<std::pair<Profile, Frame>>, std::string>> cases{
      {{{Profile::circle(1), at(0)}}, "loft: two profiles or more"},
      {{}, "loft: two profiles or more"},
      {{{Profile::circle(1), at(0)}, {holed, at(1)}, {Profile::circle(1), at(2)}},
       "loft: profiles with holes are not lofted yet"},
      {{{Profile::circle(1), at(0)}, {Profile{}, at(1)}, {Profile::circle(1), at(2)}}, "loft: a profile has no sides"},
      {{{Profile::circle(1), at(0)}, {Profile::circle(1), left}, {Profile::circle(1), at(2)}},
       "loft: the frame is not right-handed"},
      {{{Profile::rect(1, 1), at(0)}, {Profile::circle(1), at(1)}, {Profile::rect(1, 1), at(2)}},
       "loft: the profiles must have the same number of sides"},
      {{{Profile::circle(1), at(0)}, {Profile::circle(1), at(1)}, {Profile::circle(1), at(1)}},
       "loft: the profiles lie in one plane"},
      {{{Profile::circle(1), at(0)}, {Profile::circle(2), at(0)}}, "loft: the profiles lie in one plane"},
      // Two sections sharing an origin in different planes: two equal parameters across them.
      {{{Profile::circle(1), at(0)},
        {Profile::circle(1), at(1)},
        {Profile::circle(1), Frame{{0, 0, 1}, {1, 0, 0}, {0, std::cos(0.3), std::sin(0.3)}, {0, -std::sin(0.3), std::cos(0.3)}}}},
       "loft: the profiles cannot be interpolated"},
      // Back down from z 2 to z 1: the faces fold through themselves and the last cap.
      {{{Profile::circle(1), at(0)}, {Profile::circle(1), at(2)}, {Profile::circle(1), at(1)}},
       "loft: the profiles go back against the lofting direction or cut through each other"},
      // The last section's plane, steeply tilted, cuts through the one before.
      {{{Profile::circle(1), at(0)},
        {Profile::circle(1), at(0.5)},
        {Profile::circle(1), Frame{{0, 0, 1}, {1, 0, 0}, {0, std::cos(1.2), std::sin(1.2)}, {0, -std::sin(1.2), std::cos(1.2)}}}},
       "loft: the profiles go back against the lofting direction or cut through each other"},
      {{{notched, at(0)}, {notched, at(1)}, {notched, at(2)}},
       "loft: the profile has a feature smaller than the weld tolerance"},
      {{{notched, at(0)}, {notched, at(1)}}, "loft: the profile has a feature smaller than the weld tolerance"},
  };
  for (const auto& [sections, text] : cases) {
    const auto body = lf::loft_through(sections, true);
    ASSERT_FALSE(body) << text;
    EXPECT_EQ(body.error().message(), text);
  }
}

}  // namespace
