// Trimming, corner rounding and conic segments.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth_dravelmont/conic.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/round.hpp"
#include "profile_fixtures.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using namespace orvalinth_dravelmont::profile;
using orvalinth_dravelmont::BuildError;
using profile_fixtures::net_area;
using profile_fixtures::segment_line;
using profile_fixtures::shoelace;

using std::numbers::pi;

// ---- trimming ----

TEST(ProfileTrim, LineCutTwice) {
  // The cutters cross at x = 4 and x = 6, giving pieces 0 to 4, 4 to 6 and 6 to 10, numbered along
  // the line.
  const Profile line = segment_line({0, 0}, {10, 0});
  const Profile cutters[] = {segment_line({4, -1}, {4, 1}), segment_line({6, -1}, {6, 1})};
  const auto pieces = line.pieces_cut_by(cutters, 1e-9);
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 3u);
  EXPECT_EQ((*pieces)[1].start, (Vec2{4, 0}));
  EXPECT_EQ((*pieces)[1].end(), (Vec2{6, 0}));
  // trim takes the index of the piece to remove and returns the others in order, so the middle one
  // leaves two separate profiles.
  const auto left = line.trim(cutters, 1, 1e-9);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].points(1), (std::vector<Vec2>{{0, 0}, {4, 0}}));
  EXPECT_EQ((*left)[1].points(1), (std::vector<Vec2>{{6, 0}, {10, 0}}));
  const auto first = line.trim(std::span(cutters, 1), 0, 1e-9);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].start, (Vec2{4, 0}));
  // One cutter makes two pieces, so index 2 is the first one out of range.
  const auto missing = line.trim(std::span(cutters, 1), 2, 1e-9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), BuildError::Kind::trim);
  EXPECT_EQ(missing.error().message(), "trim: no piece 2 to remove, the curve has 2");
}

TEST(ProfileTrim, EndsJointsAndSquares) {
  // Touching an open chain at its end cuts nothing; at a joint it cuts there.
  const Profile chain{{Line{{1, 0}}, Line{{2, 0}}}, {}, {0, 0}};
  // The cutter meets the chain at (2, 0), where the last segment ends and nothing follows to be
  // parted.
  const Profile at_end[] = {segment_line({2, -1}, {2, 1})};
  EXPECT_EQ(chain.pieces_cut_by(at_end, 1e-9)->size(), 1u);
  const Profile at_joint[] = {segment_line({1, -1}, {1, 1})};
  // The hit at (1, 0) is both the end of segment 0 and the start of segment 1. It must count once,
  // or an empty piece would appear between the two.
  const auto joint = chain.pieces_cut_by(at_joint, 1e-9);
  ASSERT_EQ(joint->size(), 2u);
  EXPECT_EQ((*joint)[0].segments.size(), 1u);
  // A closed square cut on two edges: the piece through the start comes second.
  const Profile square = Profile::rect(2, 2);
  // The square starts at (-1, -1) and runs counterclockwise, so the cutter meets the right side
  // first and the left side second. Piece 0 is the upper half; piece 1 passes through the start
  // back to (1, 0).
  const Profile diagonal[] = {segment_line({-2, 0}, {2, 0})};
  const auto halves = square.pieces_cut_by(diagonal, 1e-9);
  ASSERT_EQ(halves->size(), 2u);
  EXPECT_EQ((*halves)[0].start, (Vec2{1, 0}));
  EXPECT_EQ((*halves)[1].start, (Vec2{-1, 0}));
  EXPECT_EQ((*halves)[1].end(), (Vec2{1, 0}));
  const auto kept = square.trim(diagonal, 0, 1e-9);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].start, (Vec2{-1, 0}));
  // Cut once: one piece through the start; trimming it leaves nothing.
  const Profile once[] = {segment_line({0, 0}, {2, 0})};
  const auto whole = square.pieces_cut_by(once, 1e-9);
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].start, (Vec2{1, 0}));
  EXPECT_TRUE(square.trim(once, 0, 1e-9)->empty());
  // An arc cut keeps its centre and sense.
  const auto arcs = Profile::circle(1).pieces_cut_by(diagonal, 1e-9);
  // One of the two cuts falls on the circle's own start at (1, 0), and still no empty piece comes
  // back.
  ASSERT_EQ(arcs->size(), 2u);
  for (const Profile& p : *arcs)
    for (const Segment& s : p.segments) EXPECT_EQ(std::get<Arc>(s.kind).centre, (Vec2{0, 0}));
  EXPECT_EQ(Profile{}.pieces_cut_by({}, 1e-9).error().message(), "trim: the curve has no segments");
  // The text starts with profile_hits, not trim: an error from the search for hits is passed on
  // under its own name.
  EXPECT_EQ(square.pieces_cut_by(diagonal, 0).error().message(), "profile_hits: tolerance must be positive and finite");
}

// ---- rounding ----

TEST(ProfileRound, Rectangles) {
  // No list means the corners that can be rounded, and the flag says whether the profile is an
  // open chain. A closed loop then also has a corner at its start.
  const auto rounded = Profile::rect(4, 3).round(std::nullopt, false, 1);
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->segments.size(), 8u);
  // Each corner loses a unit square less a quarter circle: 12 - (4 - pi) = 8 + pi.
  EXPECT_NEAR(net_area(*rounded), 8 + pi, 1e-5 * (8 + pi));
  const auto refused = Profile::rect(4, 3).round(std::vector<std::uint64_t>{7}, false, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), BuildError::Kind::round);
  EXPECT_EQ(refused.error().message(), "round: no corner 7 -- the profile has 4 (0 to 3)");
}

TEST(ProfileRound, LoopClosedToWithinRounding) {
  // The path builder leaves a gap of up to 1e-9: a closing side that short must not be added.
  Profile nearly = Profile::rect(4, 3);
  // The loop misses its start by about 1e-15. A closing side of that length could not hold a
  // radius of 1, and the rounding would be refused.
  nearly.segments.back() = Line{{-2 + 1e-15, -1.5}};
  const auto rounded = nearly.round(std::nullopt, false, 1);
  ASSERT_TRUE(rounded) << rounded.error().message();
  EXPECT_NEAR(net_area(*rounded), 8 + pi, 1e-5 * (8 + pi));
  // A real gap still gets its closing side.
  const Profile three{{Line{{1, 0}}, Line{{1, 1}}, Line{{0, 1}}}, {}, {0, 0}};
  const auto closed = three.round(std::nullopt, false, 0.25);
  ASSERT_TRUE(closed);
  // Three given sides and the added one, with four arcs between them.
  EXPECT_EQ(closed->segments.size(), 8u);
}

TEST(ProfileRound, UnitSquare) {
  const Profile square = Profile::rect(1, 1);
  const auto r = square.round(std::nullopt, false, 0.25);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->segments.size(), 8u);
  // The profile starts where the bottom side still runs straight: at a right angle the arc takes
  // up one radius of the side, so -0.5 moves to -0.25.
  EXPECT_NEAR(r->start.x, -0.25, 1e-15);
  EXPECT_NEAR(r->start.y, -0.5, 1e-15);
  EXPECT_TRUE(std::get<Arc>(r->segments[1].kind).ccw);
  const auto circle = square.round(std::nullopt, false, 0.5);
  ASSERT_TRUE(circle);
  // Two arcs take 0.5 each from a side of length 1. The straight parts vanish and are left out,
  // not kept as lines of no length.
  EXPECT_EQ(circle->segments.size(), 4u);
  EXPECT_NEAR(net_area(*circle), pi / 4, 1e-5 * pi / 4);
  EXPECT_EQ(square.round(std::nullopt, false, 0.5000001).error().message(),
            "round: the radius 0.5000001 does not fit along segment 0");
  // The arc turns the way the loop runs, so the reversed square gets clockwise arcs.
  EXPECT_FALSE(std::get<Arc>(square.reversed().round(std::nullopt, false, 0.25)->segments[1].kind).ccw);
}

TEST(ProfileRound, Refusals) {
  // Corner i joins segment i to the next, so corner 0 is (1, 0), in the middle of the straight
  // bottom side. Asked for by number it is refused; without a list it is passed over, leaving 5
  // lines and 4 arcs.
  const Vec2 five[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}};
  const Profile straight = lines_profile(five);
  // A radius of 0.75 needs 1.5 along a side: there is room on the outer 10 but not on the hole's
  // 1, so the message must name the hole.
  Profile holed = Profile::rect(10, 10);
  holed.holes.push_back(Profile::rect(1, 1));
  const Profile slot = Profile::slot(0, 0, 10, 2);
  const Profile one_line = segment_line({0, 0}, {1, 0});
  // Taken as open, two segments have a single corner between them; the two free ends are not
  // corners.
  const Profile l_shape{{Line{{1, 0}}, Line{{1, 1}}}, {}, {0, 0}};
  const struct {
    const char* name;
    BuiltProfile built;
    const char* message;
  } cases[] = {
      {"zero radius", Profile::rect(1, 1).round(std::nullopt, false, 0), "round: the radius must be positive and finite"},
      {"nan radius", Profile::rect(1, 1).round(std::nullopt, false, std::nan("")), "round: the radius must be positive and finite"},
      {"straight", straight.round(std::vector<std::uint64_t>{0}, false, 0.25),
       "round: corner 0 runs straight on -- there is nothing to round"},
      {"slot", slot.round(std::vector<std::uint64_t>{0}, false, 0.5), "round: corner 0 is not between two straight segments"},
      {"hole", holed.round(std::nullopt, false, 0.75), "round: hole 0: the radius 0.75 does not fit along segment 0"},
      {"no corners", one_line.round(std::vector<std::uint64_t>{0}, true, 0.1), "round: no corner 0 -- the profile has 0"},
      {"open corner", l_shape.round(std::vector<std::uint64_t>{1}, true, 0.1), "round: no corner 1 -- the profile has 1 (0 to 0)"},
      {"empty", Profile{}.round(std::nullopt, false, 1), "round: the profile has no segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.built);
    EXPECT_EQ(c.built.error().message(), c.message);
  }
  // Without a list: the straight corner stays sharp, the others round; a slot comes back unchanged.
  EXPECT_EQ(straight.round(std::nullopt, false, 0.25)->segments.size(), 9u);
  // The slot's corners lie between a line and an arc. Without a list they are left alone, where
  // naming one is an error.
  EXPECT_EQ(slot.round(std::nullopt, false, 0.5)->segments, slot.segments);
  const auto l = l_shape.round(std::nullopt, true, 0.5);
  ASSERT_TRUE(l);
  // Rounding an open chain must not move its free ends.
  EXPECT_EQ(l->start, (Vec2{0, 0}));
  EXPECT_EQ(l->end(), (Vec2{1, 1}));
  // With a corner list holes are kept as they are.
  EXPECT_EQ(holed.round(std::vector<std::uint64_t>{0}, false, 0.75)->holes[0].segments, holed.holes[0].segments);
}

// ---- conics ----

// The arc closed by its chord.
double chord_area(const Vec2& start, const Segment& segment) {
  const Profile p{{segment, Line{start}}, {}, start};
  // The size is taken because an arc may run either way round its chord.
  return std::fabs(shoelace(p.outline_within(1e-6)[0].points));
}

TEST(ProfileConic, AreasClosedByTheChord) {
  namespace conic = orvalinth_dravelmont::conic;
  // This is y = x * x / 4 from x = -2 to 2. The end tangents have slopes -1 and 1 and meet at (0,
  // -1), the control point; weight 1 makes the conic a parabola. The chord is 4 wide and 1 above
  // the vertex: 2/3 * 4 * 1 = 8/3.
  const auto arc = conic::parabola_arc({0, 0}, {0, 1}, 1, -2, 2);
  ASSERT_TRUE(arc);
  EXPECT_EQ(arc->first, (Vec2{-2, 1}));
  EXPECT_EQ(std::get<Conic>(arc->second.kind), (Conic{{0, -1}, {2, 1}, 1}));
  EXPECT_NEAR(chord_area(arc->first, arc->second), 8.0 / 3, 1e-5 * 8 / 3);
  // The bounds are measured along the axis turned a quarter clockwise. For the axis (1, 0) that is
  // (0, -1), so the bound -2 lands at y = 2.
  const auto sideways = conic::parabola_arc({0, 0}, {1, 0}, 1, -2, 2);
  EXPECT_EQ(sideways->first, (Vec2{1, 2}));
  EXPECT_EQ(std::get<Conic>(sideways->second.kind).to, (Vec2{1, -2}));

  // Both ends lie on the same y = x * x / 4: (4, 4) is 5 from the focus and 5 from the line y =
  // -1. The end tangents y = -x - 1 and y = 2x - 4 meet at (1, -2), and the area is 6 * 6 * 6 / 24
  // = 9.
  const auto focus = conic::parabola_by_focus({-2, 1}, {4, 4}, {0, 1});
  ASSERT_TRUE(focus);
  const Conic& f = std::get<Conic>(focus->kind);
  EXPECT_NEAR(f.control.x, 1, 1e-12);
  EXPECT_NEAR(f.control.y, -2, 1e-12);
  EXPECT_NEAR(chord_area({-2, 1}, *focus), 9, 9e-5);

  const auto vertex = conic::parabola_by_vertex({-2, 1}, {2, 1}, {0, 0});
  ASSERT_TRUE(vertex);
  EXPECT_NEAR(std::get<Conic>(vertex->kind).control.y, -1, 1e-9);
  EXPECT_NEAR(chord_area({-2, 1}, *vertex), 8.0 / 3, 1e-5 * 8 / 3);

  // With the control point where the end tangents meet, a weight of cos(45 degrees) gives an exact
  // quarter circle.
  const auto quarter = conic::conic({1, 0}, {1, 1}, {0, 1}, std::sqrt(0.5));
  ASSERT_TRUE(quarter);
  const Profile sector{{*quarter, Line{{0, 0}}, Line{{1, 0}}}, {}, {1, 0}};
  EXPECT_NEAR(net_area(sector), pi / 4, 1e-5 * pi / 4);
}

TEST(ProfileConic, Refusals) {
  namespace conic = orvalinth_dravelmont::conic;
  using orvalinth_test::inf;
  const auto text = [](const auto& r) { return r.error().message(); };
  EXPECT_EQ(text(conic::conic({0, 0}, {1, 0}, {2, 0}, 1)), "conic_to: the control point lies on the chord");
  // A tiny weight is still positive, so it is accepted.
  EXPECT_TRUE(conic::conic({0, 0}, {1, 1}, {2, 0}, 1e-300));
  EXPECT_EQ(text(conic::conic({0, 0}, {1, 1}, {0, 0}, 1)), "conic_to: the end is the current point");
  EXPECT_EQ(text(conic::conic({0, 0}, {1, 1}, {2, 0}, 0)), "conic_to: the weight must be positive and finite");
  EXPECT_EQ(text(conic::conic({inf, 0}, {1, 1}, {2, 0}, 1)), "conic_to: a point is not finite");
  // Equal bounds are refused as well as reversed ones.
  EXPECT_EQ(text(conic::parabola_arc({0, 0}, {0, 1}, 1, 2, 2)), "parabola: `from` must be under `to`");
  // The bounds are equal here too, so this pins that the focal length is checked before them.
  EXPECT_EQ(text(conic::parabola_arc({0, 0}, {0, 1}, 0, 2, 2)), "parabola: the focal length must be positive and finite");
  EXPECT_EQ(text(conic::parabola_arc({0, 0}, {0, 0}, 1, 0, 2)), "parabola: the axis direction is zero");
  // Finite bounds whose squares overflow: refused, not handed on as infinite coordinates.
  const auto huge = conic::parabola_arc({0, 0}, {0, 1}, 1, -1e200, 1e200);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), BuildError::Kind::invalid_segment);
  EXPECT_EQ(text(huge), "parabola: a value is not finite");
  EXPECT_EQ(text(conic::parabola_by_focus({-2, 1}, {2, 1}, {0, 1})), "parabola_by_focus: the focus lies on the chord");
  // The vertex (4, 1) lies beyond the chord's end at (2, 1). The test is against the whole line
  // through the ends, not just the part between them.
  EXPECT_EQ(text(conic::parabola_by_vertex({-2, 1}, {2, 1}, {4, 1})), "parabola_by_vertex: the vertex lies on the chord");
}

}  // namespace
