// Revolve: closed, outward-facing solids of the right size and faces, and the refusals.

#include "orvalinth_dravelmont/revolve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kernel_fixtures.hpp"
#include "sweep_fixtures.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

namespace rv = orvalinth_dravelmont::revolve;
using orvalinth::math::Vec2;
using orvalinth_brep::TrimmedBrep;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;
using std::numbers::pi;
constexpr rv::Axis z_axis{0, 0, 0, 0, 0, 1};

// The half disc of radius r right of the axis: a counter-clockwise arc from (0, -r) to (0, r),
// and the line back along the axis.
Profile half_disc(double r) {
  Profile p;
  p.start = {0, -r};
  p.segments = {Arc{{0, r}, {0, 0}, true}, Line{{0, -r}}};
  return p;
}

Profile square_ring_section() {
  const std::vector<Vec2> points{{1, 0}, {2, 0}, {2, 1}, {1, 1}};
  return Profile::polygon(points);
}

// A quarter disc whose arc is the usual cubic Bezier: a half ball, within 2.7e-4 of its radius.
Profile bezier_quarter_disc() {
  const double k = 4 * (std::sqrt(2.0) - 1) / 3;
  Profile p;
  p.start = {0, 0};
  p.segments = {Line{{1, 0}}, orvalinth_dravelmont::profile::Bezier{{1, k}, {k, 1}, {0, 1}}, Line{{0, 0}}};
  return p;
}

struct Solid {
  std::string name;
  std::function<rv::Revolved()> build;
  std::size_t faces;
  double volume, area;
  double tolerance;
};

std::vector<Solid> solids() {
  return {
      {"slot, full turn", [] { return rv::revolve(Profile::slot(3, 0, 3, 0.5), z_axis, 2 * pi); }, 4, 52.5035184447,
       134.615850093, 1e-3},
      {"slot, three quarters", [] { return rv::revolve(Profile::slot(3, 0, 3, 0.5), z_axis, 1.5 * pi); }, 6,
       39.3776388335, 106.532683896, 1e-3},
      {"half disc", [] { return rv::revolve(half_disc(1), z_axis, 2 * pi); }, 3, 4.18879020479, 12.5663706144, 1e-3},
      {"1 mm ball in metres", [] { return rv::revolve(half_disc(1e-3), z_axis, 2 * pi); }, 3, 4.18879020479e-9,
       12.5663706144e-6, 1e-6},
      {"Bezier half ball", [] { return rv::revolve(bezier_quarter_disc(), z_axis, 2 * pi); }, 3, 2 * pi / 3, 3 * pi,
       1e-3},
      {"Bezier half ball, half turn", [] { return rv::revolve(bezier_quarter_disc(), z_axis, pi); }, 6, pi / 3,
       1.5 * pi + pi / 2, 1e-3},
      {"square ring", [] { return rv::revolve(square_ring_section(), z_axis, 2 * pi); }, 4, 3 * pi, 12 * pi, 1e-4},
      {"square ring, quarter", [] { return rv::revolve(square_ring_section(), z_axis, pi / 2); }, 6, 3 * pi / 4,
       3 * pi + 2, 1e-4},
      {"clockwise square ring, reversed axis",
       [] {
         return rv::revolve(square_ring_section().reversed(), {0, 0, 0, 0, 0, -1}, 2 * pi);
       },
       4, 3 * pi, 12 * pi, 1e-4},
  };
}

void expect_solids(bool slots) {
  for (const Solid& s : solids()) {
    if ((s.name.rfind("slot", 0) == 0) != slots) continue;
    SCOPED_TRACE(s.name);
    const rv::Revolved built = s.build();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    sweep_fixtures::expect_closed_solid(built.value(), s.faces, s.volume, s.area, s.tolerance, 2e-3);
  }
}

// Split in two to keep each test short.
TEST(Revolve, SlotsAreClosedOutwardAndOfTheirSize) { expect_solids(true); }
TEST(Revolve, SolidsAreClosedOutwardAndOfTheirSize) { expect_solids(false); }

// The outward normal of a planar face at its plane's origin.
orvalinth::math::Vec3 outward(const TrimmedBrep& body, std::size_t face) {
  const auto& plane = std::get<orvalinth::nurbs::geometry::Plane>(*body.surfaces[*body.faces[face].surface]);
  return body.faces[face].reversed ? -plane.frame.z : plane.frame.z;
}

// The half disc turned a full time: one revolution face facing away from the centre and the two
// pole closures, the lower one facing down and the upper one up; mirrored to the other side of
// the axis, the same.
TEST(Revolve, TheFacesOfABallFaceOut) {
  Profile mirrored;
  mirrored.start = {0, 1};
  mirrored.segments = {Arc{{0, -1}, {0, 0}, true}, Line{{0, 1}}};
  for (const Profile& profile : {half_disc(1), mirrored}) {
    const rv::Revolved built = rv::revolve(profile, z_axis, 2 * pi);
    ASSERT_TRUE(built.has_value());
    const TrimmedBrep& body = built.value();
    ASSERT_EQ(body.faces.size(), 3u);
    const auto& side = *body.surfaces[*body.faces[0].surface];
    const auto [u_range, v_range] = side.domain();
    const double u = (u_range.first + u_range.second) / 2, v = (v_range.first + v_range.second) / 2;
    const auto normal = body.faces[0].reversed ? -side.normal(u, v) : side.normal(u, v);
    EXPECT_GT(normal.dot(side.point(u, v)), 0);
    for (std::size_t face : {1u, 2u}) {
      const auto& plane = std::get<orvalinth::nurbs::geometry::Plane>(*body.surfaces[*body.faces[face].surface]);
      EXPECT_GT(outward(body, face).z * plane.frame.origin.z, 0) << "face " << face;
    }
  }
}

// A 1 mm ball in metres keeps its pole rings: their points lie 8.2e-7 apart, inside the unit weld.
TEST(Revolve, ASmallBallKeepsTheEdgesOfALargeOne) {
  const rv::Revolved small = rv::revolve(half_disc(1e-3), z_axis, 2 * pi);
  const rv::Revolved large = rv::revolve(half_disc(1), z_axis, 2 * pi);
  ASSERT_TRUE(small.has_value() && large.has_value());
  EXPECT_EQ(kernel_fixtures::edge_count(small.value()), kernel_fixtures::edge_count(large.value()));
}

TEST(Revolve, RefusalsSayWhy) {
  using orvalinth_test::inf;
  const std::vector<Vec2> extra{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1 - 5e-7}};
  const struct {
    std::string name;
    std::function<rv::Revolved()> build;
    std::string message;
  } cases[] = {
      {"angle 0", [] { return rv::revolve(half_disc(1), z_axis, 0); }, "revolve: angle must be positive and finite"},
      {"angle NaN", [] { return rv::revolve(half_disc(1), z_axis, std::nan("")); },
       "revolve: angle must be positive and finite"},
      {"angle infinite", [=] { return rv::revolve(half_disc(1), z_axis, inf); },
       "revolve: angle must be positive and finite"},
      {"over a full turn", [] { return rv::revolve(half_disc(1), z_axis, 2 * pi + 2e-9); },
       "revolve: angle must not exceed a full turn"},
      {"across the axis", [] { return rv::revolve(Profile::rect(2, 2), z_axis, pi); },
       "revolve: the profile crosses the axis"},
      {"hole outside the outer loop",
       [] {
         Profile p = square_ring_section();
         p.holes.push_back(Profile::slot(5, 0.5, 1, 0.2).reversed());
         return rv::revolve(p, z_axis, pi);
       },
       "revolve: a hole lies outside the profile's outer loop"},
      {"out and back along one line",
       [] {
         Profile p;
         p.start = {1, 0};
         p.segments = {Line{{3, 2}}, Line{{2, 1}}, Line{{1, 0}}};
         return rv::revolve(p, z_axis, pi);
       },
       "revolve: the profile encloses no area -- its outline runs back over itself"},
      {"feature under the weld", [=] { return rv::revolve(Profile::polygon(extra), z_axis, pi); },
       "revolve: the profile has a feature smaller than the weld tolerance"},
      {"pointed corner on the axis, part of a turn",
       [] { return rv::revolve(Profile::polygon(std::vector<Vec2>{{0, -16}, {15.75, 0.625}, {4.25, 0.125}}), z_axis, 1.5); },
       "revolve: the profile meets the axis at a pointed corner, which only a full turn is built from"},
      {"zero direction",
       [] {
         return rv::revolve(half_disc(1), {0, 0, 0, 0, 0, 0}, pi);
       },
       "a direction was too close to the zero vector to normalise"},
      {"open without segments", [] { return rv::revolve_open(Profile{}, z_axis, pi); },
       "revolve_open: the profile has no segment to sweep"},
      {"open across the axis", [] { return rv::revolve_open(Profile::rect(2, 2), z_axis, pi); },
       "revolve_open: the profile crosses the axis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rv::Revolved built = c.build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), c.message);
  }
}

// A corner on the axis between two sides leaving it the same way along it (found by fuzzing: a
// part turn cut the tip at two heights and the end caps crossed themselves, 8 unpaired edges) is
// built by a full turn; a corner whose sides leave it up and down, as a diamond's, by any turn.
TEST(Revolve, CornersOnTheAxisCloseWhereTheyAreBuilt) {
  const Profile wedge = Profile::polygon(std::vector<Vec2>{{0, -16}, {15.75, 0.625}, {4.25, 0.125}});
  const rv::Revolved full = rv::revolve(wedge, z_axis, 2 * pi);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(full.value(), 0.05), 0u);
  const Profile diamond = Profile::polygon(std::vector<Vec2>{{0, 0}, {2, -1}, {3, 0}, {2, 1}});
  for (const double angle : {0.5, pi, 2 * pi}) {
    const rv::Revolved built = rv::revolve(diamond, z_axis, angle);
    ASSERT_TRUE(built.has_value()) << angle;
    EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(built.value(), 1e-3), 0u) << angle;
  }
}

TEST(Revolve, AFullTurnIsAcceptedWithinANanoradian) {
  const rv::Revolved built = rv::revolve(square_ring_section(), z_axis, 2 * pi + 0.9e-9);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built.value().faces.size(), 4u);
}

TEST(Revolve, PlansPullEndsOnTheAxisInByTheMargin) {
  const rv::SegmentPlan from_axis =
      rv::plan_segment(Line{{1, 0}}, {0, 0}, true, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, false);
  EXPECT_EQ(from_axis.sample_params, (std::vector<double>{0.001, 1}));
  EXPECT_TRUE(from_axis.starts_on_axis);
  const rv::SegmentPlan arc =
      rv::plan_segment(Arc{{0, 1}, {0, 0}, true}, {1, 0}, true, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, true);
  EXPECT_EQ(arc.sample_params.size(), 3u);
  const rv::SegmentPlan partial =
      rv::plan_segment(Arc{{0, 1}, {0, 0}, true}, {1, 0}, true, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, false);
  EXPECT_EQ(partial.sample_params.size(), 25u);
}

TEST(RevolveOpen, SweepsTheOuterSegmentsAlone) {
  Profile chain;
  chain.start = {1, 0};
  chain.segments = {Line{{2, 0}}, Line{{2, 1}}};
  const rv::Revolved built = rv::revolve_open(chain, z_axis, pi);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(built.value().faces.size(), 2u);
}

}  // namespace
