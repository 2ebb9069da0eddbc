/*
 * Checks text layout against FreeType, which reads the same embedded font on its own and gives the
 * expected advances and areas in font units. Most tests set a short string with the shared face
 * and compare bounding boxes, ring areas or whole region lists, with embedded_scale turning font
 * units into layout units. Alignment and spacing are measured as differences between two boxes, so
 * the side bearings of the letters cancel out. The last two tests leave the font aside and feed
 * hand-made rings and pen moves to the nesting and contour-building steps.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "orvalinth_text/font.hpp"
#include "orvalinth_text/text.hpp"

namespace {

using namespace orvalinth_text;
using orvalinth_2d::region::signed_area;

// The static is parsed on the first call and then shared, so the tests compare output drawn from
// one and the same face.
const font::Face& embedded_face() {
  static const font::Face face = *font::Face::parse(font::embedded().bytes, 0);
  return face;
}

std::vector<Region> set_embedded(std::string_view text, const Style& style = {}) {
  return set(text, style, embedded_face());
}

// Filled area: outer rings add and holes subtract. Taking the absolute value of each ring makes
// the result independent of which way the font draws its contours.
double region_area(const std::vector<Region>& regions) {
  double area = 0;
  for (const Region& r : regions) {
    area += std::fabs(signed_area(r.outer));
    for (const auto& hole : r.holes) area -= std::fabs(signed_area(hole));
  }
  return area;
}

// The bounds start inverted, so the first point replaces all four of them. With no regions the box
// stays inverted and infinite.
struct Box {
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
};
// Visits outer rings only, since a hole lies inside its outer ring and cannot widen the box.
Box box_of(const std::vector<Region>& regions) {
  Box b;
  for (const Region& r : regions) {
    for (const Vec2& p : r.outer) {
      b.lx = std::fmin(b.lx, p.x), b.hx = std::fmax(b.hx, p.x);
      b.ly = std::fmin(b.ly, p.y), b.hy = std::fmax(b.hy, p.y);
    }
  }
  return b;
}

// FreeType's own view of the embedded font, apart from the component's parser wrapper.
class FreeType {
 public:
  FreeType() {
    FT_Init_FreeType(&library_);
    FT_New_Face(library_, ORVALINTH_EMBEDDED_FONT, 0, &face_);
  }
  // The face must go first: FT_Done_FreeType also destroys the faces that still belong to the
  // library, so the reverse order would release this one twice.
  ~FreeType() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Face face() const { return face_; }
  // FT_LOAD_NO_SCALE makes FreeType report the advance in whole font units instead of 16.16
  // pixels, so callers multiply by embedded_scale.
  long advance(char32_t c) const {
    FT_Fixed a = 0;
    FT_Get_Advance(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE, &a);
    return a;
  }
  // The glyph's area in font units squared: every contour decomposed, curves flattened at 256
  // steps, signed areas summed (holes run against their outer contours).
  double area(char32_t c) const {
    FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    struct Walk {
      std::vector<std::vector<Vec2>> contours;
      Vec2 pen;
    } walk;
    // Captureless lambdas convert to the C callbacks, so the walk's state travels through the user
    // pointer. Zero initialisation leaves shift and delta at 0, which passes coordinates through
    // unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      w->pen = {double(to->x), double(to->y)};
      w->contours.push_back({w->pen});
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      w->pen = {double(to->x), double(to->y)};
      w->contours.back().push_back(w->pen);
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      const Vec2 s = w->pen, k{double(c->x), double(c->y)}, e{double(to->x), double(to->y)};
      // Starts at 1 because the curve's start point is already in the contour. At j = 256, t is
      // exactly 1 and the last point is the end point itself.
      for (int j = 1; j <= 256; ++j) {
        const double t = j / 256.0;
        w->contours.back().push_back(s * ((1 - t) * (1 - t)) + k * (2 * (1 - t) * t) + e * (t * t));
      }
      w->pen = e;
      return 0;
    };
    // A nonzero return stops FT_Outline_Decompose, so this walk handles lines and conic curves
    // only.
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
    FT_Outline_Decompose(&face_->glyph->outline, &funcs, &walk);
    double sum = 0;
    for (const auto& contour : walk.contours) sum += signed_area(contour);
    // The absolute value is taken after summing, so holes have already been subtracted by their
    // opposite sign.
    return std::fabs(sum);
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Factor from font units to layout units under the default style. The ascender of 1854 units, for
// example, becomes 12.5732421875, the shift expected for "top" below.
constexpr double embedded_scale = 10 * 1.3888888888888888 / 2048;

TEST(TextFont, EmbeddedFontIsLiberationSans) {
  const font::Loaded loaded = font::embedded();
  EXPECT_EQ(loaded.bytes.size(), 410712u);
  EXPECT_EQ(loaded.index, 0u);
  const font::Face& face = embedded_face();
  EXPECT_EQ(face.units_per_em(), 2048);
  EXPECT_EQ(face.ascender(), 1854);
  EXPECT_EQ(face.descender(), -434);
  bool family = false;
  // Name id 1 is the family name in the font's name table. A font may hold several such records,
  // so one match is enough.
  for (const auto& name : face.names()) family = family || (name.name_id == 1 && name.text == "Liberation Sans");
  EXPECT_TRUE(family);
}

TEST(TextLayout, AdvancesAreFreeTypesOwn) {
  const FreeType ft;
  const std::u32string hello = U"Hello";
  const double width = embedded_scale * std::accumulate(hello.begin(), hello.end(), 0.0,
                                                        [&](double s, char32_t c) { return s + ft.advance(c); });
  Style right;
  right.halign = "right";
  const Box left_box = box_of(set_embedded("Hello")), right_box = box_of(set_embedded("Hello", right));
  // Right alignment moves the text left by its full advance width. Both boxes begin with the same
  // "H", so its left bearing drops out of the difference.
  EXPECT_NEAR(left_box.lx - right_box.lx, width, 1e-12);
  // Each letter starts at the sum of the advances before it.
  double pen = 0;
  for (char32_t c : hello) {
    const std::string one(1, static_cast<char>(c));
    const Box alone = box_of(set_embedded(one));
    Style shifted;
    shifted.halign = "right";
    EXPECT_NEAR(box_of(set_embedded(one, shifted)).lx, alone.lx - ft.advance(c) * embedded_scale, 1e-12);
    pen += ft.advance(c) * embedded_scale;
  }
  EXPECT_NEAR(pen, width, 1e-12);
  Style wide;
  wide.spacing = 2;
  wide.halign = "right";
  const Box wide_box = box_of(set_embedded("Hello", wide));
  // Spacing multiplies the advance of each letter, the last one included, so a factor of 2 doubles
  // the whole shift. The unchanged height checked next shows that the glyphs themselves are not
  // stretched.
  EXPECT_NEAR(left_box.lx - wide_box.lx, 2 * width, 1e-12);
  EXPECT_NEAR(wide_box.hy - wide_box.ly, left_box.hy - left_box.ly, 1e-12);
}

TEST(TextLayout, HelloAreaMatchesFreeTypesContours) {
  const FreeType ft;
  double expected = 0;
  for (char32_t c : std::u32string(U"Hello")) expected += ft.area(c);
  // Areas grow with the square of the length scale, hence the factor applied twice.
  expected *= embedded_scale * embedded_scale;
  const double area = region_area(set_embedded("Hello"));
  EXPECT_NEAR(area / expected, 1, 0.01);
  Style fine;
  fine.fragments = 192;
  // More steps per curve bring the chords closer to the true outline, so the tolerance is ten
  // times tighter than with the default style.
  EXPECT_NEAR(region_area(set_embedded("Hello", fine)) / expected, 1, 1e-3);
}

TEST(TextLayout, CountersAreHolesRunningAgainstTheOuterContour) {
  struct Case {
    const char* text;
    std::size_t regions;
    std::size_t holes;
  };
  // The dot and stem of "i" are separate regions without holes, while "B" is one region with two
  // holes.
  for (const Case& c : {Case{"o", 1, 1}, Case{"A", 1, 1}, Case{"i", 2, 0}, Case{"B", 1, 2}, Case{"l", 1, 0}}) {
    SCOPED_TRACE(c.text);
    const std::vector<Region> regions = set_embedded(c.text);
    ASSERT_EQ(regions.size(), c.regions);
    std::size_t holes = 0;
    for (const Region& r : regions) {
      holes += r.holes.size();
      const double outer = signed_area(r.outer);
      // A negative product means opposite directions, whichever way the outer ring runs.
      for (const auto& hole : r.holes) EXPECT_LT(outer * signed_area(hole), 0);
      // Every ring ends back on its start, as the font draws it.
      EXPECT_GE(r.outer.size(), 3u);
      EXPECT_EQ(r.outer.back(), r.outer.front());
      for (const auto& hole : r.holes) EXPECT_EQ(hole.back(), hole.front());
    }
    EXPECT_EQ(holes, c.holes);
  }
}

TEST(TextLayout, VerticalAlignmentUsesAscenderAndDescender) {
  const double base = box_of(set_embedded("H")).ly;
  struct Case {
    const char* valign;
    double shift;
  };
  // Top moves down by the ascender and bottom up by the descender's depth. Center is the mean of
  // the two: (-12.5732421875 + 2.943250868055556) / 2 = -4.814995659722221. The capitalised "Top"
  // is not recognised and leaves the text on the baseline.
  for (const Case& c : {Case{"top", -12.5732421875}, Case{"bottom", 2.943250868055556},
                        Case{"center", -4.814995659722221}, Case{"Top", 0}, Case{"baseline", 0}}) {
    SCOPED_TRACE(c.valign);
    Style style;
    style.valign = c.valign;
    EXPECT_NEAR(box_of(set_embedded("H", style)).ly - base, c.shift, 1e-12);
  }
}

TEST(TextLayout, HorizontalAlignmentAndDirection) {
  const Box left = box_of(set_embedded("Ab"));
  Style center;
  center.halign = "center";
  Style capital;
  capital.halign = "Center";
  const double width_shift = left.lx - box_of(set_embedded("Ab", center)).lx;
  Style right;
  right.halign = "right";
  // Centring shifts by half the width, so twice that shift equals the right-aligned one.
  EXPECT_NEAR(2 * width_shift, left.lx - box_of(set_embedded("Ab", right)).lx, 1e-12);
  EXPECT_EQ(set_embedded("Ab", capital), set_embedded("Ab"));
  Style rtl;
  rtl.direction = "rtl";
  // Right-to-left text is laid out as the reversed string, and the exact comparison covers the
  // order of the regions as well as their points. It still starts at the origin rather than
  // extending to the left of it.
  EXPECT_EQ(set_embedded("Ab", rtl), set_embedded("bA"));
  EXPECT_GE(box_of(set_embedded("Ab", rtl)).lx, 0);
}

TEST(TextLayout, FragmentsGiveStepsPerCurve) {
  // Counts the points of all rings of one "o", which grows with the steps taken per curve.
  auto points = [](std::uint64_t fragments) {
    Style style;
    style.fragments = fragments;
    std::size_t n = 0;
    for (const Region& r : set_embedded("o", style)) {
      n += r.outer.size();
      for (const auto& hole : r.holes) n += hole.size();
    }
    return n;
  };
  // Low fragment counts share a floor, so 0, 8 and 23 give equal output. At the other end 192 and
  // 1000 agree because the steps are capped.
  EXPECT_EQ(points(0), points(8));
  EXPECT_EQ(points(8), points(23));
  EXPECT_LT(points(23), points(32));
  EXPECT_EQ(points(192), points(1000));
  EXPECT_LT(points(32), points(1000));
}

TEST(TextLayout, MissingCharactersAdvanceLikeASpace) {
  EXPECT_TRUE(set_embedded("").empty());
  EXPECT_TRUE(set_embedded(" ").empty());
  // U+E000 (private use) is not in the font.
  ASSERT_FALSE(embedded_face().glyph_index(0xE000));
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. Equal regions show that the missing character draws nothing and moves the pen exactly as
  // a space does.
  EXPECT_EQ(set_embedded("a\xEE\x80\x80" "b"), set_embedded("a b"));
}

TEST(TextLayout, LongTextsStopAtThePointBound) {
  Style style;
  style.fragments = 1000;
  std::vector<std::string> notes;
  const std::vector<Region> regions = set(std::string(30000, 'o'), style, embedded_face(), &notes);
  std::uint64_t points = 0;
  for (const Region& r : regions) {
    points += r.outer.size();
    for (const auto& hole : r.holes) points += hole.size();
  }
  EXPECT_LE(points, max_text_points);
  // The lower limit shows that layout uses most of the point budget before stopping, instead of
  // giving up early.
  EXPECT_GT(points, max_text_points * 9 / 10);
  EXPECT_LT(regions.size(), 30000u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("cut short"), std::string::npos);
  notes.clear();
  set("ooo", style, embedded_face(), &notes);
  EXPECT_TRUE(notes.empty());
}

TEST(TextLayout, OutlineResolvesTheStyleFont) {
  Style style;
  // This is the path FreeType opens above, so outline has to find the font through the style and
  // still match the embedded face exactly.
  style.font = ORVALINTH_EMBEDDED_FONT;
  EXPECT_EQ(outline("Hi", style), set_embedded("Hi"));
}

TEST(TextNest, IslandInsideAHoleIsARegionOfItsOwn) {
  auto square = [](double r, bool ccw) {
    std::vector<Vec2> ring{{-r, -r}, {r, -r}, {r, r}, {-r, r}};
    if (!ccw) std::reverse(ring.begin(), ring.end());
    return ring;
  };
  // The rings come in neither size nor nesting order, and the island runs the same way as the hole
  // around it, so direction alone cannot tell them apart. Containment gives 3 as outer, 2 as its
  // hole and 1 as a new region.
  const std::vector<Region> regions = glyph::regions({square(1, true), square(3, false), square(2, true)});
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].outer, square(3, false));
  ASSERT_EQ(regions[0].holes.size(), 1u);
  EXPECT_EQ(regions[0].holes[0], square(2, true));
  EXPECT_EQ(regions[1].outer, square(1, true));
  EXPECT_TRUE(regions[1].holes.empty());
}

TEST(TextWalker, DropsRepeatsAndShortContours) {
  glyph::Walker w;
  w.scale = 2;
  w.steps = 4;
  w.move_to(0, 0);
  w.line_to(0, 0);
  w.line_to(1, 0);
  w.close();  // two points: dropped
  w.move_to(0, 0);
  w.quad_to(1, 1, 2, 0);
  w.line_to(0, 0);
  w.close();
  ASSERT_EQ(w.contours.size(), 1u);
  const auto& c = w.contours[0];
  // One start point, four curve steps and the closing line back to the start make six.
  ASSERT_EQ(c.size(), 6u);
  // Scaling by 2 puts the control point at (2, 2) and the end at (4, 0). Halfway, the curve is at
  // 0.5 * (2, 2) + 0.25 * (4, 0) = (2, 1).
  EXPECT_EQ(c[2], (Vec2{2, 1}));  // t = 1/2 of the quad through (2, 2)
  EXPECT_EQ(c[4], (Vec2{4, 0}));
  EXPECT_EQ(c[5], (Vec2{0, 0}));
  EXPECT_EQ(w.pen, (Vec2{0, 0}));
}

}  // namespace
