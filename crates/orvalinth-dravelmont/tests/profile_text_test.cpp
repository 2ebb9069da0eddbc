/*
 * Checks how a string becomes exact planar outlines. The first two cases go through Profile::text:
 * one compares loop counts, winding and net area for a font taken by name and by bytes, the other
 * the message of each refused style. The remaining cases take single steps: the walker that
 * gathers path commands into closed contours, the conversion of a contour into a profile wound the
 * requested way, and the layout that places the shapes of a string. The expected counts and areas
 * are figures of the embedded font, so another font needs new ones.
 */
#include "orvalinth_dravelmont/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "orvalinth_text/exact.hpp"
#include "profile_fixtures.hpp"

namespace {

using namespace orvalinth_dravelmont;
using orvalinth_dravelmont::profile::Profile;
using orvalinth_text::Vec2;
using profile_fixtures::net_area;
using profile_fixtures::shoelace;

std::size_t hole_count(const std::vector<Profile>& ps) {
  std::size_t n = 0;
  for (const Profile& p : ps) n += p.holes.size();
  return n;
}

TEST(ProfileText, EmbeddedFontByNameAndByBytes) {
  text::TextStyle by_name;
  text::TextStyle by_bytes;
  // Font bytes take precedence over the family name: a family that does not exist must not matter
  // once bytes are given, so both styles have to give the same figures.
  by_bytes.family = "no such family";
  by_bytes.font = orvalinth_text::font::embedded().bytes;
  for (const text::TextStyle* style : {&by_name, &by_bytes}) {
    const auto profiles = Profile::text("OB8i\xC2\xAE", *style);
    ASSERT_TRUE(profiles);
    // The string is O, B, 8, i and the registered sign, which is two bytes in UTF-8. Outer loops:
    // 1 + 1 + 1 + 2 (stem and dot) + 2 (ring and R) = 7. Holes: 1 + 2 + 2 + 0 + 2 = 7.
    EXPECT_EQ(profiles->size(), 7u);
    EXPECT_EQ(hole_count(*profiles), 7u);
    EXPECT_NEAR(net_area(*profiles), 139.2593, 1e-4 * 139.2593);
    // The exact outlines' own area (the quadratics as the font gives them).
    EXPECT_NEAR(net_area(*profiles, 1e-7), 139.25929251, 1e-5);
    for (const Profile& p : *profiles) {
      // Exact curves: lines and Beziers only; outer loops counter-clockwise, holes clockwise.
      for (const auto& s : p.segments) EXPECT_TRUE(s.is_line() || std::holds_alternative<profile::Bezier>(s.kind));
      EXPECT_GT(shoelace(p.outline_within(1e-3)[0].points), 0);
      for (const Profile& h : p.holes) EXPECT_LT(shoelace(h.outline_within(1e-3)[0].points), 0);
      EXPECT_EQ(p.end(), p.start);
    }
  }
}

TEST(ProfileText, Refusals) {
  const auto refused = [](auto edit) {
    text::TextStyle style;
    edit(style);
    const auto r = Profile::text("A", style);
    return r ? std::string("accepted") : r.error().message();
  };
  // Size and halign are both bad here; the expected message pins that the size is checked first.
  EXPECT_EQ(refused([](auto& s) { s.size = 0; s.halign = "Center"; }), "text: the size must be positive and finite");
  EXPECT_EQ(refused([](auto& s) { s.spacing = std::nan(""); }), "text: the spacing must be positive and finite");
  EXPECT_EQ(refused([](auto& s) { s.halign = "Center"; }), "text: halign is left, center or right");
  EXPECT_EQ(refused([](auto& s) { s.valign = "middle"; }), "text: valign is baseline, bottom, center or top");
  EXPECT_EQ(refused([](auto& s) { s.direction = "ttb"; }), "text: direction is ltr or rtl");
  EXPECT_EQ(refused([](auto& s) { s.font = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}; }),
            "text: the font bytes are not a font");
  // A finite size that scales the outlines past the largest double.
  text::TextStyle huge;
  huge.size = 1e308;
  const auto r = Profile::text("OB8i\xC2\xAE", huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BuildError::Kind::invalid_segment);
  EXPECT_EQ(r.error().message(), "text: the size must be positive and finite");
}

TEST(ProfileText, ExactWalker) {
  orvalinth_text::glyph::ExactWalker w;
  w.line_to(5, 5);  // before any move: ignored
  w.move_to(0, 0);
  w.quad_to(1, 1, 2, 0);
  w.line_to(2, 1e-13f);  // no farther than 1e-12: ignored
  w.close();
  ASSERT_EQ(w.contours.size(), 1u);
  const auto& c = w.contours[0];
  ASSERT_EQ(c.pieces.size(), 2u);
  const auto& cubic = std::get<orvalinth_text::CubicPiece>(c.pieces[0]);
  // The quadratic is kept as the equal cubic, its control points two thirds of the way from each
  // end to the quadratic's one: 0 + 2/3 * (1 - 0) = 2/3 and 2 + 2/3 * (1 - 2) = 4/3.
  EXPECT_NEAR(cubic.c1.x, 2.0 / 3, 1e-15);
  EXPECT_NEAR(cubic.c1.y, 2.0 / 3, 1e-15);
  EXPECT_NEAR(cubic.c2.x, 4.0 / 3, 1e-15);
  EXPECT_EQ(std::get<orvalinth_text::LinePiece>(c.pieces[1]).to, (Vec2{0, 0}));
  // A contour ending 1e-13 from its start is snapped, 1e-11 away it gets a closing line.
  w.scale = 1e-13;
  w.move_to(0, 0);
  w.line_to(1e13f, 0);
  w.line_to(1e13f, 1e13f);
  // After scaling this point lies 1e-13 from the start, so the third line is made to end exactly
  // on (0, 0) and no fourth piece is added.
  w.line_to(1, 0);
  w.finish();
  ASSERT_EQ(w.contours.size(), 2u);
  EXPECT_EQ(w.contours[1].pieces.size(), 3u);
  EXPECT_EQ(std::get<orvalinth_text::LinePiece>(w.contours[1].pieces[2]).to, (Vec2{0, 0}));
  w.move_to(0, 0);
  w.line_to(1e13f, 0);
  w.line_to(1e13f, 1e13f);
  w.line_to(100, 0);
  w.finish();
  EXPECT_EQ(w.contours[2].pieces.size(), 4u);
}

TEST(ProfileText, OrientedReversesClockwiseContours) {
  orvalinth_text::Contour cw{{orvalinth_text::LinePiece{{0, 1}}, orvalinth_text::LinePiece{{1, 1}},
                              orvalinth_text::LinePiece{{1, 0}}, orvalinth_text::LinePiece{{0, 0}}},
                             {0, 0}};
  const Profile ccw = text::oriented(cw, true);
  EXPECT_EQ(ccw.start, (Vec2{0, 0}));
  // The square runs up first, which is clockwise; reversed from the same start its first line goes
  // to (1, 0).
  EXPECT_EQ(ccw.segments[0], profile::Segment(profile::Line{{1, 0}}));
  EXPECT_EQ(text::oriented(cw, false).segments[0], profile::Segment(profile::Line{{0, 1}}));
}

TEST(ProfileText, Layout) {
  const auto face = orvalinth_text::font::Face::from_bytes(orvalinth_text::font::embedded().bytes);
  ASSERT_TRUE(face);
  orvalinth_text::Style style;
  const auto left = orvalinth_text::shapes_with("io", style, *face);
  style.direction = "rtl";
  const auto rtl = orvalinth_text::shapes_with("io", style, *face);
  // "rtl" sets the o first, at x = 0.
  ASSERT_EQ(left.size(), 3u);
  ASSERT_EQ(rtl.size(), 3u);
  EXPECT_LT(rtl[0].outer.start.x, left[2].outer.start.x);
  style.direction = "ltr";
  style.halign = "center";
  const auto centred = orvalinth_text::shapes_with("io", style, *face);
  EXPECT_LT(centred[0].outer.start.x, left[0].outer.start.x);
  EXPECT_TRUE(orvalinth_text::shapes_with("", style, *face).empty());
}

}  // namespace
