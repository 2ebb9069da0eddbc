/*
 * Checks the path builder and the profile functions, mostly through exact refusal texts, stored
 * segments and colours. A path goes from begin through steps such as line_to and arc_to, each of
 * which either succeeds or returns an error, and then into end or end_open, which take the builder
 * by move. The helper refusal turns either outcome into a string, so one comparison covers both
 * that a call was refused and how it was worded. Rewording a message in the library therefore
 * breaks a test here.
 */
#include "orvalinth_dravelmont_abi/profile.hpp"
#include "orvalinth_test/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace profile = orvalinth_dravelmont_abi::profile;
namespace kp = orvalinth_dravelmont::profile;
using orvalinth::math::Vec2;
using orvalinth_dravelmont_abi::Profile;
using profile::PathBuilder;

using orvalinth_test::nan_;
using orvalinth_test::inf;

// An accepted call becomes the word "accepted", so a refusal that fails to happen shows as a
// readable mismatch and error() is read only when there is one.
template <class T>
std::string refusal(const orvalinth_dravelmont_abi::Made<T>& made) {
  return made ? std::string("accepted") : made.error();
}

TEST(PathBuilder, RefusedStepsChangeNothing) {
  auto b = PathBuilder::begin(0, 0);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->line_to(1, 0));
  // Held by value, since auto drops a reference: later steps on the builder cannot change this
  // copy.
  const auto before = b->segments();
  // The current point (1, 0) counts as the first control point, so these three make four, and
  // degree 2 needs 4 + 2 + 1 = 7 knots. That is why knots6 is one short and weights3 is refused as
  // 3 for 4.
  const double three[6] = {1, 1, 2, 0, 3, 1};
  const double knots6[6] = {0, 0, 0, 1, 1, 1};
  const double knots7[7] = {0, 0, 0, 0.5, 1, 1, 1};
  const double weights3[3] = {1, 1, 1};
  // Has the right count of seven, so the call gets past the size checks and is refused for the
  // value itself.
  const double with_nan[7] = {0, 0, 0, nan_, 1, 1, 1};
  struct Case {
    orvalinth_dravelmont_abi::Made<std::monostate> made;
    const char* text;
  };
  // The initialisers run in order on the same builder, before any result is compared. Each case
  // relies on the current point still being (1, 0): the chord to (2, 0) contains the control point
  // (1.5, 0) only from there. An arc end 1e-12 from the centre already counts as the centre.
  const Case cases[] = {
      {b->conic_to(1, 0, 2, 2, 0.5), "path_conic_to: the end is the current point"},
      {b->conic_to(2, 0, 1.5, 0, 0.5), "path_conic_to: the control point lies on the chord"},
      {b->conic_to(2, 0, 1.5, 1, -1), "path_conic_to: the weight must be positive and finite"},
      {b->nurbs_to(std::span<const double>(three, 5), std::nullopt, knots7, 2),
       "path_nurbs_to: control points and knots are required"},
      {b->nurbs_to(three, std::nullopt, knots6, 2),
       "path_nurbs_to: 6 knots, but 3 control points after the start at degree 2 need 7"},
      {b->nurbs_to(three, std::span<const double>(weights3), knots7, 2), "path_nurbs_to: 3 weights for 4 control points"},
      {b->nurbs_to(three, std::nullopt, with_nan, 2), "path_nurbs_to: a value is not finite"},
      {b->arc_to(true, 0, 0, inf, 0), "path_arc_to: a coordinate is not finite"},
      {b->arc_to(true, 3, 3, 1, 0), "path_arc_to: the current point is the centre"},
      {b->arc_to(true, 3, 0, 3, 0), "path_arc_to: the end is the centre"},
      {b->arc_to(false, 3 + 1e-12, 0, 3, 0), "path_arc_to: the end is the centre"},
      {b->parabola_by_focus(3, 0, 2, 0), "path_parabola_by_focus: the focus lies on the chord"},
      {b->parabola_by_vertex(3, 0, 2, 0), "path_parabola_by_vertex: the vertex lies on the chord"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.made), c.text);
  EXPECT_EQ(b->segments(), before);
  // A line to the current point is a segment of zero length.
  EXPECT_TRUE(b->line_to(1, 0));
  // The first line and the zero-length one; the refused steps in between added nothing.
  EXPECT_EQ(b->segments().size(), 2u);
}

// The arc runs on the circle through the current point; an end off that circle only gives the
// direction, and is stored where the arc ends, so that the next segment starts on the arc.
TEST(PathBuilder, AnArcEndOffItsCircleIsMovedOntoIt) {
  // x, y is the end as given, cx, cy the centre, and stored the end the segment should hold.
  struct Case {
    const char* what;
    double x, y, cx, cy;
    Vec2 stored;
  };
  const double near = std::sqrt(0.5);
  // In the moved case the centre is (4, 3) and the radius 3; the given end (4, 7) lies 4 above the
  // centre and is pulled back along that ray to (4, 6). The last case is off by 5e-10 and keeps
  // its given end.
  const Case cases[] = {
      {"outside", 0, 5, 0, 0, {0, 1}},
      {"inside", -0.25, 0, 0, 0, {-1, 0}},
      {"off a moved circle", 4, 7, 4, 3, {4, 6}},
      {"on the circle to rounding", near, near, 0, 0, {near, near}},
      {"within the closing tolerance", 0, 1 + 5e-10, 0, 0, {0, 1 + 5e-10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = PathBuilder::begin(c.cx + 1, c.cy);
    ASSERT_TRUE(b);
    // Moves the current point from (5, 3) by way of (4, 0) to (7, 3), which makes the radius 3. An
    // arc that took its radius from the start of the path would use 1 and miss (4, 6).
    if (c.cx != 0) {
      ASSERT_TRUE(b->line_to(c.cx, c.cy - 3));
      ASSERT_TRUE(b->line_to(c.cx + 3, c.cy));
    }
    ASSERT_TRUE(b->arc_to(true, c.x, c.y, c.cx, c.cy));
    const auto* arc = std::get_if<kp::Arc>(&b->segments().back().kind);
    ASSERT_NE(arc, nullptr);
    // Far tighter than the 5e-10 of the last case, which would fail here if its end were snapped
    // to (0, 1).
    EXPECT_NEAR(arc->to.x, c.stored.x, 1e-15);
    EXPECT_NEAR(arc->to.y, c.stored.y, 1e-15);
    EXPECT_EQ(arc->centre, (Vec2{c.cx, c.cy}));
    EXPECT_TRUE(arc->ccw);
  }
  // An end given on the circle is kept bit for bit.
  auto b = PathBuilder::begin(1, 0);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->arc_to(false, near, -near, 0, 0));
  EXPECT_EQ(std::get<kp::Arc>(b->segments().back().kind).to, (Vec2{near, -near}));
}

// Vertex at the origin, axis along +y and focal length 1 give y = x * x / 4, so the bounds -2 and
// 2 lie at (-2, 1) and (2, 1).
TEST(PathBuilder, ParabolaStartsAtItsFirstBound) {
  auto b = PathBuilder::parabola(0, 0, 0, 1, 1, -2, 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->segments().size(), 1u);
  EXPECT_NEAR(b->start().x, -2, 1e-12);
  EXPECT_NEAR(b->start().y, 1, 1e-12);
  EXPECT_NEAR(b->current().x, 2, 1e-12);
  EXPECT_NEAR(b->current().y, 1, 1e-12);
  EXPECT_EQ(refusal(PathBuilder::parabola(0, 0, 0, 0, 1, -2, 2)), "path_parabola: the axis direction is zero");
  EXPECT_EQ(refusal(PathBuilder::parabola(0, 0, 0, 1, 0, -2, 2)),
            "path_parabola: the focal length must be positive and finite");
}

TEST(PathBuilder, EndKeepsAGapWithinTheTolerance) {
  auto b = PathBuilder::begin(0, 0);
  ASSERT_TRUE(b->line_to(1, 0) && b->line_to(0, 1) && b->line_to(1e-10, 0));
  // The builder is moved from here and must not be used again.
  auto p = PathBuilder::end(std::move(*b));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->colour);
  // The end is neither snapped to the start nor joined to it by a closing line; either would make
  // it exactly (0, 0).
  EXPECT_EQ(p->profile.end(), (Vec2{1e-10, 0}));
  EXPECT_TRUE(p->profile.holes.empty());
}

// Where two arguments are bad, the text shows which check comes first: two sides with an infinite
// radius reports the radius, and only a good radius lets the side count be reported.
TEST(Profiles, BuilderChecksInOrder) {
  // Two whole points and a stray number: too few for a polygon, and not x y pairs for a spline.
  const double five[5] = {0, 0, 1, 0, 1};
  const double six[6] = {0, 0, 1, 0, nan_, 1};
  EXPECT_EQ(refusal(profile::profile_polygon(five)), "profile_polygon: at least three points");
  EXPECT_EQ(refusal(profile::profile_polygon(six)), "profile_polygon: a coordinate is not finite");
  EXPECT_EQ(refusal(profile::profile_regular_polygon(2, 0, 0, inf, 0)),
            "profile_regular_polygon: the radius must be positive and finite");
  EXPECT_EQ(refusal(profile::profile_regular_polygon(2, 0, 0, 1, 0)),
            "profile_regular_polygon: a polygon has at least 3 sides, not 2");
  EXPECT_EQ(refusal(profile::profile_star(5, 0, 0, 2, 0, 0)), "profile_star: the inner radius must be positive and finite");
  EXPECT_EQ(refusal(profile::profile_slot(nan_, 0, 10, 2)), "profile_slot: centre must be finite, length and radius positive");
  EXPECT_EQ(refusal(profile::profile_spline(five, 3, std::nullopt, false)), "profile_spline: the points are x y pairs");
  // Spline refusals reach the host as the kernel words them.
  EXPECT_EQ(refusal(profile::profile_spline({}, 3, std::nullopt, false)).rfind("spline: ", 0), 0u);
  EXPECT_EQ(refusal(profile::profile_polylines(*profile::profile_circle(1), nan_)),
            "profile_polylines: tolerance must be positive and finite");
}

// Each segment kind stores different points besides its end, so a kind whose centre or control
// points were missed would be bent, not moved. Directions, weights and knots must come through
// unchanged.
TEST(Profiles, ShiftMovesEveryPointOfEveryKind) {
  kp::Profile k;
  k.start = {0, 0};
  k.segments = {kp::Line{{1, 0}}, kp::Arc{{2, 1}, {1, 1}, false}, kp::Bezier{{2, 2}, {1, 3}, {0, 3}},
                kp::Conic{{-1, 3}, {-1, 2}, 0.5}, kp::NurbsSegment{{{-1, 1}, {0, 0}}, std::vector<double>{1, 2, 1}, {0, 0, 0, 1, 1, 1}, 2}};
  k.holes.push_back(kp::Profile::circle(0.25));
  const kp::Profile s = profile::shift(k, 10, -1);
  const auto m = [](Vec2 p) { return Vec2{p.x + 10, p.y - 1}; };
  EXPECT_EQ(s.start, m(k.start));
  EXPECT_EQ(std::get<kp::Line>(s.segments[0].kind).to, (Vec2{11, -1}));
  const auto& arc = std::get<kp::Arc>(s.segments[1].kind);
  EXPECT_EQ(arc.centre, (Vec2{11, 0}));
  EXPECT_FALSE(arc.ccw);
  const auto& bez = std::get<kp::Bezier>(s.segments[2].kind);
  EXPECT_EQ(bez.c1, (Vec2{12, 1}));
  EXPECT_EQ(bez.c2, (Vec2{11, 2}));
  const auto& con = std::get<kp::Conic>(s.segments[3].kind);
  EXPECT_EQ(con.control, (Vec2{9, 2}));
  EXPECT_EQ(con.weight, 0.5);
  const auto& nu = std::get<kp::NurbsSegment>(s.segments[4].kind);
  EXPECT_EQ(nu.points[1], (Vec2{10, -1}));
  EXPECT_EQ(nu.weights, (std::vector<double>{1, 2, 1}));
  // The point before the segment and its two listed points make three control points, hence three
  // weights and 3 + 2 + 1 = 6 knots.
  EXPECT_EQ(nu.knots.size(), 6u);
  ASSERT_EQ(s.holes.size(), 1u);
  EXPECT_EQ(s.holes[0].start, m(k.holes[0].start));
  // Holes are shifted with their inner points too: a centre at the origin lands on (10, -1).
  EXPECT_EQ(std::get<kp::Arc>(s.holes[0].segments[0].kind).centre, (Vec2{10, -1}));
}

// Results made from one profile, or from a list joined into one, take the colour of the first
// input. Pieces, common parts and text come back without a colour, even when cut from coloured
// input.
TEST(Profiles, WhichResultsCarryAColour) {
  auto red = profile::profile_coloured(*profile::profile_rect(2, 2), 1, 0, 0);
  auto blue = profile::profile_coloured(*profile::profile_circle(3), 0, 0, 1);
  ASSERT_TRUE(red && blue);
  const orvalinth_dravelmont_abi::colour::Colour r{1, 0, 0};
  EXPECT_EQ(profile::translate_profile(*red, 1, 1)->colour, r);
  EXPECT_EQ(profile::profile_with_hole(*red, *blue)->colour, r);
  EXPECT_EQ(profile::profile_close_loop(*red).colour, r);
  EXPECT_EQ(profile::profile_round(*red, std::nullopt, false, 0.5)->colour, r);
  const Profile* loops[] = {&*red, &*blue};
  EXPECT_EQ(profile::profile_from_loops(loops)->colour, r);
  EXPECT_FALSE(profile::profile_from_loops({}));
  auto a = PathBuilder::begin(0, 0);
  ASSERT_TRUE(a->line_to(1, 0));
  auto first = profile::profile_coloured(*PathBuilder::end_open(std::move(*a)), 0, 1, 0);
  // Both paths end at (1, 0), so chaining them head to tail means running one backwards. The
  // colour is still that of the first listed piece, green.
  auto c = PathBuilder::begin(2, 0);
  ASSERT_TRUE(c->line_to(1, 0));
  auto second = profile::profile_coloured(*PathBuilder::end_open(std::move(*c)), 0, 0, 1);
  const Profile* pieces[] = {&*first, &*second};
  EXPECT_EQ(profile::profile_chain(pieces, 1e-9)->colour, (orvalinth_dravelmont_abi::colour::Colour{0, 1, 0}));
  const Profile* cutters[] = {&*blue};
  const auto pieces_cut = profile::profile_pieces(*red, cutters, 1e-9);
  const auto common = orvalinth_dravelmont_abi::profile_boolean::profile_common(*red, *blue, 1e-9);
  const auto text = profile::profile_text("A", "", std::nullopt, "left", "baseline", "ltr", 10, 1);
  ASSERT_TRUE(pieces_cut && common && text);
  // With an empty list the colour loop below would pass without checking a thing.
  EXPECT_FALSE(pieces_cut->empty() || common->empty() || text->empty());
  for (const auto* list : {&*pieces_cut, &*common, &*text})
    for (const auto& p : *list) EXPECT_FALSE(p.colour);
  // Inputs are never changed.
  EXPECT_EQ(red->profile.segments, profile::profile_rect(2, 2)->profile.segments);
  // The hole was added to the returned profile above, not to red itself.
  EXPECT_TRUE(red->profile.holes.empty());
}

TEST(Profiles, PolylinesListStartsAfterEachLoop) {
  auto holed = profile::profile_with_hole(*profile::profile_circle(2), *profile::profile_circle(1));
  auto flat = profile::profile_polylines(*holed, 0.01);
  ASSERT_TRUE(flat);
  // Two loops give three entries: a start for each loop and a closing entry equal to the total
  // number of points.
  ASSERT_EQ(flat->starts.size(), 3u);
  EXPECT_EQ(flat->starts[0], 0u);
  // Starts count points while the points array is flat with three floats each, hence the factor 3.
  // Index 2 is then the z of the first point, which is 0.
  EXPECT_EQ(flat->starts[2] * 3, flat->points.size());
  EXPECT_EQ(flat->points[2], 0.0f);
}

}  // namespace
