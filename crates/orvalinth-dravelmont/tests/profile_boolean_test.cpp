/*
 * Checks the region common to two closed profiles, with holes and curves, and the lower steps that
 * cut loops and chain pieces. Expected values come from plain geometry or a CAD kernel, and areas
 * are measured on a polyline of the result. The cutting tests feed hand-written cuts to the
 * splitter and compare piece ends exactly, since pieces can be joined again only where their ends
 * agree. The refusal tests pin the error texts and the order of the checks.
 */
#include "orvalinth_dravelmont/profile_boolean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "profile_fixtures.hpp"

namespace {

using namespace orvalinth_dravelmont::profile_boolean;
using orvalinth_dravelmont::BuildError;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Bezier;
using orvalinth_dravelmont::profile::Conic;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::lines_profile;
using orvalinth_dravelmont::profile::NurbsSegment;
using profile_fixtures::net_area;
using profile_fixtures::shoelace;

// Runs counterclockwise from the lower left when x0 < x1 and y0 < y1, so segment 0 is the bottom
// side and segment 1 the right one. The cut tests rely on that numbering.
Profile box(double x0, double y0, double x1, double y1) {
  const Vec2 c[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return lines_profile(c);
}

Profile annulus() { return Profile::with_hole(Profile::circle(2), Profile::circle(1)); }

// net_area takes loops by size, so a wrongly turned loop would not show here; the direction needs
// a signed shoelace of its own.
double area(const Profile& p) { return net_area(p, 1e-7); }

TEST(ProfileCommon, AreasAgainstOpenCascade) {
  // Areas from OpenCASCADE's bcommon of the same planar faces.
  const auto square = profile_common(annulus(), box(-1.2, -1.2, 1.2, 1.2), 1e-7);
  ASSERT_TRUE(square) << square.error().message();
  ASSERT_EQ(square->size(), 1u);
  EXPECT_EQ((*square)[0].holes.size(), 1u);
  // The square's corners lie 1.697 from the centre, inside the outer circle of radius 2, and the
  // unit hole lies wholly inside the square: 2.4 * 2.4 - pi = 2.618407.
  EXPECT_NEAR(area((*square)[0]), 2.618407346, 1e-5 * 2.618407346);
  EXPECT_GT(shoelace((*square)[0].outline_within(1e-3)[0].points), 0);
  EXPECT_LT(shoelace((*square)[0].holes[0].outline_within(1e-3)[0].points), 0);

  // The bar is as wide as half the hole, so the hole cuts it in two. The left part ends on the
  // outer circle, the right part on the bar's own side at x = 1.5.
  const auto bar = profile_common(annulus(), box(-3, -0.5, 1.5, 0.5), 1e-7);
  ASSERT_TRUE(bar) << bar.error().message();
  ASSERT_EQ(bar->size(), 2u);
  EXPECT_NEAR(area((*bar)[0]), 1.022355380, 1e-5 * 1.022355380);
  EXPECT_NEAR(area((*bar)[1]), 0.543388523, 1e-5 * 0.543388523);

  const auto offset = profile_common(box(0, 0, 1, 1), box(0.5, 0.5, 1.5, 1.5), 1e-9);
  ASSERT_TRUE(offset);
  ASSERT_EQ(offset->size(), 1u);
  EXPECT_NEAR(area((*offset)[0]), 0.25, 1e-12);
  // Exact on the curves: the hole of the square common is the input's own arcs.
  for (const auto& s : (*square)[0].holes[0].segments) EXPECT_TRUE(s.is_arc());
}

TEST(ProfileCommon, Arrangements) {
  // No overlap is a success with an empty list, not an error.
  EXPECT_TRUE(profile_common(box(0, 0, 1, 1), box(2, 2, 3, 3), 1e-9)->empty());
  const auto inner = profile_common(box(0, 0, 4, 4), box(1, 1, 2, 2), 1e-9);
  ASSERT_EQ(inner->size(), 1u);
  EXPECT_NEAR(area((*inner)[0]), 1, 1e-12);
  const auto same = profile_common(box(0, 0, 1, 1), box(0, 0, 1, 1), 1e-9);
  ASSERT_EQ(same->size(), 1u);
  EXPECT_NEAR(area((*same)[0]), 1, 1e-12);
  // The boxes share the side x = 1 but no area, so nothing comes back.
  EXPECT_TRUE(profile_common(box(0, 0, 1, 1), box(1, 0, 2, 1), 1e-9)->empty());
  // Clockwise input is turned round first.
  const auto turned = profile_common(box(0, 0, 1, 1).reversed(), box(0.5, 0.5, 1.5, 1.5), 1e-9);
  ASSERT_EQ(turned->size(), 1u);
  EXPECT_NEAR(area((*turned)[0]), 0.25, 1e-12);
  // Curved against curved: two unit circles a unit apart share a lens of 2 pi / 3 - sqrt(3) / 2.
  Profile shifted = Profile::circle(1);
  shifted.start = {2, 0};
  shifted.segments = {Arc{{0, 0}, {1, 0}, true}, Arc{{2, 0}, {1, 0}, true}};
  const auto lens = profile_common(Profile::circle(1), shifted, 1e-7);
  ASSERT_TRUE(lens);
  ASSERT_EQ(lens->size(), 1u);
  EXPECT_NEAR(area((*lens)[0]), 2 * std::numbers::pi / 3 - std::sqrt(3) / 2, 1e-5);
}

TEST(ProfileCommon, Refusals) {
  const Vec2 eight[] = {{0, 0}, {4, 4}, {4, 0}, {0, 2}};
  const Profile open{{Line{{1, 0}}, Line{{1, 1}}}, {}, {0, 0}};
  // Reads the error only when there is one; an unexpected success shows up as a text mismatch.
  const auto message = [](const Regions& r) { return r ? std::string("accepted") : r.error().message(); };
  // Both profiles are open too, so this also pins that the tolerance is checked first.
  for (double tol : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(message(profile_common(open, open, tol)), "profile_common: tolerance must be positive and finite");
  EXPECT_EQ(message(profile_common(open, box(0, 0, 1, 1), 1e-9)), "profile_common: profile a is open");
  EXPECT_EQ(message(profile_common(box(0, 0, 1, 1), open, 1e-9)), "profile_common: profile b is open");
  const auto crossing = profile_common(box(0, 0, 1, 1), lines_profile(eight), 1e-9);
  ASSERT_FALSE(crossing);
  EXPECT_EQ(crossing.error().kind(), BuildError::Kind::crossing);
  EXPECT_EQ(crossing.error().message(), "profile_common: b: the profile crosses itself");
  Profile big = Profile::circle(1000);
  const auto fine = profile_common(big, big, 1e-12);
  ASSERT_FALSE(fine);
  EXPECT_EQ(fine.error().kind(), BuildError::Kind::tolerance);
  // Near 1000 neighbouring doubles are about 1.1e-13 apart, so 1e-12 spans fewer than nine of
  // them. rfind from position 0 tests the prefix alone and leaves the rest of the text free.
  EXPECT_EQ(fine.error().message().rfind("profile_common: tolerance 1e-12 is too fine for these profiles (", 0), 0u);
}

TEST(ProfileCommon, SliversAreDropped) {
  const std::vector<Piece> strip{Piece{box(0, 0, 1, 0.001).segments, {0, 0}, 0, {}, {}}};
  EXPECT_TRUE(chain_pieces(strip, "profile_common", 0.01)->empty());
  EXPECT_EQ(chain_pieces(strip, "profile_common", 1e-6)->size(), 1u);
}

TEST(ProfileCut, Pieces) {
  const Profile square = box(0, 0, 1, 1);
  const auto whole = cut(square, {}, 1e-9);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].segments, square.segments);
  // A cut names its segment second and its parameter third: half-way up the right side. A closed
  // loop cut once stays one piece, with half a side at either end and three whole sides between,
  // hence 5 segments.
  const auto one = cut(square, {{0, 1, 0.5}}, 1e-9);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].segments.size(), 5u);
  EXPECT_EQ(one[0].start, (Vec2{1, 0.5}));
  EXPECT_EQ(one[0].end(), (Vec2{1, 0.5}));
  // The first cut lies 5e-13 before the corner and the second on it. Both fall within the
  // tolerance, so they count as one cut.
  const auto corner = cut(square, {{0, 0, 0.9999999999995}, {0, 1, 0}}, 1e-9);
  ASSERT_EQ(corner.size(), 1u);
  EXPECT_EQ(corner[0].start, (Vec2{1, 0}));
  // Cuts may come unsorted. The second piece runs from 0.75 through the loop's start to 0.25.
  const auto two = cut(square, {{0, 0, 0.75}, {0, 0, 0.25}}, 1e-9);
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(two[0].segments.size(), 1u);
  EXPECT_EQ(two[0].start, (Vec2{0.25, 0}));
  EXPECT_EQ(two[0].end(), (Vec2{0.75, 0}));
  EXPECT_EQ(two[1].segments.size(), 5u);
  const Piece back = reversed_piece(two[0]);
  EXPECT_EQ(back.start, (Vec2{0.75, 0}));
  EXPECT_EQ(back.from.t, 0.75);
}

TEST(ProfileCut, SplitsAndPoints) {
  const auto [b0, b1] = split_segment(Bezier{{1, 1}, {2, 1}, {3, 0}}, {0, 0}, 0.5);
  const auto& n0 = std::get<NurbsSegment>(b0.kind);
  EXPECT_EQ(n0.degree, 3u);
  EXPECT_FALSE(n0.weights);
  EXPECT_EQ(std::get<NurbsSegment>(b1.kind).points.back(), (Vec2{3, 0}));
  const auto [c0, c1] = split_segment(Conic{{1, 1}, {2, 0}, 0.5}, {0, 0}, 0.5);
  EXPECT_TRUE(std::get<NurbsSegment>(c0.kind).weights);
  // Clockwise from (1, 0) to (0, 1) is a turn of 270 degrees; half of it ends at -135 degrees.
  const Vec2 p = point_on(Arc{{0, 1}, {0, 0}, false}, {1, 0}, 0.5);
  EXPECT_NEAR(p.x, -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(p.y, -std::sqrt(0.5), 1e-12);
  // A cut just past the start of a short arc: the head is a line, not a circle.
  const Vec2 centre{10, 10};
  const Vec2 start = centre + Vec2{std::cos(1.0), std::sin(1.0)};
  const Arc arc{centre + Vec2{std::cos(1.0 + 1e-4), std::sin(1.0 + 1e-4)}, centre, true};
  const auto [head, tail] = split_segment(arc, start, 2e-12);
  EXPECT_TRUE(head.is_line());
  EXPECT_TRUE(tail.is_arc());
  // start_direction skips a first segment shorter than tolerance / 10.
  const Piece piece{{Line{{1e-12, 0}}, Line{{1e-12, 1}}}, {0, 0}, 0, {}, {}};
  // The first segment is 1e-12 long against a limit of 1e-10; taken as it is, it would give (1,
  // 0).
  const Vec2 d = start_direction(piece, 1e-9);
  EXPECT_NEAR(d.x, 0, 1e-12);
  EXPECT_NEAR(d.y, 1, 1e-12);
}

}  // namespace

namespace {

TEST(ProfileCommon, CurvedLoopWithItself) {
  // One closed Bezier: the half-way point of its 32-step polyline lies 0.004 off the curve, far
  // beyond the tolerance; judged there, the loop's pieces read as inside each other and the
  // region came back twice.
  const Profile loop{{Bezier{{-1.80, -15.0}, {6.0, 5.0}, {-7.75, -6.8125}}}, {}, {-7.75, -6.8125}};
  const auto same = profile_common(loop, loop, 1e-7);
  ASSERT_TRUE(same) << same.error().message();
  ASSERT_EQ(same->size(), 1u);
  EXPECT_NEAR(area((*same)[0]), std::fabs(area(loop)), 1e-6 * std::fabs(area(loop)));
  const auto [p, d] = mid_frame(Piece{loop.segments, loop.start, 0, {}, {}});
  EXPECT_LT(distance_to_ring(ring_within(loop, 1e-9), p), 1e-8);
}

}  // namespace
