// SVG line drawings: numbers and path data, cameras, cubic fitting, page fitting and whole
// documents checked by an XML parser.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <regex>
#include <string>

#include "orvalinth/document.hpp"
#include "orvalinth_svg/camera.hpp"
#include "orvalinth_svg/fit.hpp"
#include "orvalinth_svg/page.hpp"
#include "orvalinth_svg/svg.hpp"
#include "orvalinth_test/tools.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth_svg {
namespace {

using camera::Camera;
using camera::View;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

using std::numbers::pi;
using orvalinth_test::nan;

// Gives a cubic with four control points whose ends are a and b. Tests that need a bend overwrite
// points[1] and points[2], and tests of rational curves replace the weights.
RationalBezier straight(const Vec3& a, const Vec3& b) { return RationalBezier::line(a, b); }

// The whole circle of `radius` about `centre` in the plane z = centre.z, as rational pieces.
std::vector<RationalBezier> circle(const Vec3& centre, double radius) {
  // The sweep from 0 to 2 pi comes back as several pieces in order, each starting where the one
  // before ends. That lets the text writer join them into a single path, which
  // CirclesStayWithinThePageTolerance counts on.
  return orvalinth::bezier::arc_to_beziers(centre, {1, 0, 0}, {0, 1, 0}, radius, radius, 0, 2 * pi);
}

TEST(SvgPage, Numbers) {
  // At most three decimals are written, without trailing zeros or an exponent. 0.0625 is exact in
  // binary and so a true tie, which goes to the even digit: 0.062. -0.0004 rounds to zero and must
  // lose its sign. -999.9996 carries up to -1000, whose zeros stand before the decimal point and
  // must stay.
  const struct {
    double value;
    const char* text;
  } cases[] = {{2, "2"},         {0.5, "0.5"}, {12.3456, "12.346"}, {-1.25, "-1.25"}, {-0.0004, "0"},
               {-0.0, "0"},      {1000, "1000"}, {0.0625, "0.062"},  {0.0635, "0.064"}, {1e20, "100000000000000000000"},
               {-999.9996, "-1000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(page::number(c.value), c.text);
  }
  // The sign of a value that rounds to zero must go in pairs too, or equal points could be written
  // as different texts.
  EXPECT_EQ(page::pair(-0.0001, 3.5), "0,3.5");
}

TEST(SvgPage, PathData) {
  const std::vector<page::Step> steps{page::Move{{10, 20}}, page::Line{{30.5, 20}},
                                      page::Cubic{{35, 20}, {40, 25}, {40, 30}}};
  // A command letter ends the number before it, so steps need no separator. Inside a cubic, a
  // space parts the points and a comma the coordinates.
  EXPECT_EQ(page::path_data(steps), "M10,20L30.5,20C35,20 40,25 40,30");
  EXPECT_EQ(page::path_data({}), "");
}

TEST(SvgPage, FitCentresTheBoxWithItsMargin) {
  page::PageSettings settings;
  const page::PageFit fit = page::fit_page(std::pair{Vec2{0, 0}, Vec2{10, 5}}, settings);
  // The width of 10 grows by a tenth to 11 and fills the 1000 units of the page. The height, 5.5
  // with its margin, would allow about 181.8, so the smaller scale wins and the whole box stays
  // visible.
  EXPECT_DOUBLE_EQ(fit.scale, 1000.0 / 11);
  const Vec2 centre = fit.apply({5, 2.5});
  EXPECT_DOUBLE_EQ(centre.x, 500);
  EXPECT_DOUBLE_EQ(centre.y, 500);
  // A box of zero width is limited by its height.
  const page::PageFit thin = page::fit_page(std::pair{Vec2{3, 0}, Vec2{3, 5}}, settings);
  // Dividing the page by the zero width would give an infinite scale, so only the height counts:
  // 1000 / 5.5, about 181.8.
  EXPECT_DOUBLE_EQ(thin.scale, 1000.0 / (5 * 1.1));
  const page::PageFit none = page::fit_page(std::nullopt, settings);
  // With no box there is nothing to divide by. The scale falls back to 1 and oy to the page
  // height, which keeps the fit finite for an empty drawing.
  EXPECT_EQ(none.scale, 1);
  EXPECT_EQ(none.oy, 1000);
}

// An ampersand is escaped even where it already begins an entity, so the text reads back as it was
// given. Control characters that XML 1.0 forbids are dropped, while tab, newline and carriage
// return stay. The NUL case passes its length, 5, because a plain C string would end at the NUL. A
// byte that is not valid UTF-8 becomes U+FFFD.
TEST(SvgEscape, AttributeTexts) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a&b\"c<d>e'f", "a&amp;b&quot;c&lt;d>e'f"},
      {"&amp;", "&amp;amp;"},
      {std::string("x\x01y\x0bz\x1f") + "\t\n\r", "xyz\t\n\r"},
      {std::string("nul\0!", 5), "nul!"},
      {"\xef\xbf\xbe\xef\xbf\xbf|\xc3\xa9", "|\xc3\xa9"},  // U+FFFE, U+FFFF dropped; e acute kept
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(escape(c.in), c.out);
  }
}

TEST(SvgCamera, DefaultViewDirectionAndAxes) {
  const Camera cam = View{}.camera_for({-1, -1, -1}, {1, 1, 1});
  const Vec3 d = cam.eye - cam.target;
  // These numbers are a unit vector at azimuth -50 and elevation 28 degrees: z is sin 28 = 0.4695,
  // and x is cos 28 * cos 50 = 0.5675. For this orthographic view the eye stands at distance 1
  // from the target.
  EXPECT_NEAR(d.x, 0.5675, 1e-4);
  EXPECT_NEAR(d.y, -0.6764, 1e-4);
  EXPECT_NEAR(d.z, 0.4695, 1e-4);
  // A right axis without a z part keeps the horizon level.
  EXPECT_NEAR(cam.right.z, 0, 1e-12);
  EXPECT_GT(cam.up.z, 0);
  // Right cross up points back at the viewer. A mirrored image would give -1 here, although each
  // axis on its own would still look correct.
  EXPECT_NEAR(cam.right.cross(cam.up).dot(-cam.forward), 1, 1e-12);
  EXPECT_FALSE(cam.perspective);
}

TEST(SvgCamera, StraightDownAndUpStayWellFormed) {
  // At 90 and -90 degrees the view direction is parallel to the world's up axis, so their cross
  // product vanishes and cannot supply the right axis. A zero or NaN axis fails the length checks
  // below, since a comparison with NaN is false.
  const struct {
    double elevation;
    bool y_up;
  } cases[] = {{90, false}, {-90, false}, {90, true}, {-90, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elevation);
    View view;
    view.elevation = c.elevation;
    view.y_up = c.y_up;
    const Camera cam = view.camera_for({0, 0, 0}, {1, 1, 1});
    EXPECT_NEAR(cam.right.length(), 1, 1e-12);
    EXPECT_NEAR(cam.up.length(), 1, 1e-12);
    EXPECT_NEAR(cam.right.dot(cam.forward), 0, 1e-12);
    EXPECT_NEAR(cam.up.dot(cam.forward), 0, 1e-12);
  }
  // Looking down with Z up: the image's up is the azimuth direction turned away from the eye.
  View down;
  down.elevation = 90;
  down.azimuth = 0;
  const Camera cam = down.camera_for({0, 0, 0}, {1, 1, 1});
  // At azimuth 0 a lower eye would stand on the +x side, so away from the eye is -x.
  EXPECT_NEAR(cam.up.x, -1, 1e-9);
}

TEST(SvgCamera, PointBoxUnderPerspective) {
  View view;
  view.fov = 60;
  const Camera cam = view.camera_for({1, 2, 3}, {1, 2, 3});
  EXPECT_TRUE(cam.perspective);
  // The box has no extent, yet the eye must not fall onto the target, where no view direction
  // exists. The expected distance is 1.1e-9 / sin(30 degrees) = 2.2e-9, with half the field of
  // view as the angle. The tolerance of 1e-15 leaves room for rounding: doubles near 3 are about
  // 4.4e-16 apart.
  EXPECT_NEAR((cam.eye - cam.target).length(), 1.1e-9 / std::sin(pi / 6), 1e-15);
  EXPECT_TRUE(std::isfinite(cam.eye.x) && std::isfinite(cam.eye.y) && std::isfinite(cam.eye.z));
}

TEST(SvgCamera, MapWeights) {
  RationalBezier s = straight({0, 5, 0}, {1, 10, 0});
  // Four different weights, so that a swapped or dropped one shows.
  s.weights = {1, 2, 3, 4};
  const Camera ortho = Camera::looking({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, false, 0);
  EXPECT_EQ(ortho.map(s).weights, s.weights);
  const Camera persp = Camera::looking({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true, 90);
  const RationalBezier m = persp.map(s);
  // The camera looks along +y from the origin, so y is the depth. Dividing by depth turns into a
  // factor on the weight, which keeps the image an exact rational cubic: the last weight becomes 4
  // * 10 = 40.
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(m.weights[i], s.weights[i] * s.points[i].y);
  // At a field of view of 90 degrees the tangent of the half angle is 1, so the image x is just x
  // over depth.
  EXPECT_DOUBLE_EQ(m.points[3].x, 1.0 / 10);
}

TEST(SvgCamera, PerspectiveCutsAtTheNearPlane) {
  // Eye at the origin looking along +y; the near distance is 0.001.
  const Camera cam = Camera::looking({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true, 90);
  RationalBezier dip = straight({-1, 2, 0}, {1, 2, 0});
  // With inner points at y = -6 the curve starts and ends at y = 2 but reaches (2 - 18 - 18 + 2) /
  // 8 = -4 in its middle. It crosses the near plane twice, and both ends stay visible.
  dip.points[1].y = -6;
  dip.points[2].y = -6;
  const struct {
    const char* name;
    RationalBezier segment;
    std::size_t pieces;
  } cases[] = {
      {"in front", straight({-1, 1, 0}, {1, 2, 0}), 1},
      {"crossing once", straight({0, -1, 1}, {0, 1, 1}), 1},
      {"wholly behind", straight({0, -2, 0}, {1, -1, 0}), 0},
      {"dips behind and comes back", dip, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = cam.page_curve(c.segment);
    // The count is a lower bound, because a visible part may come back in more than one piece. A
    // curve wholly behind must give none at all, which the next check pins down.
    EXPECT_GE(pieces.size(), c.pieces);
    EXPECT_EQ(pieces.empty(), c.pieces == 0);
    // Every image point of every piece comes from a point in front of the near plane.
    for (const auto& piece : pieces) {
      // A weight here is the depth times the model weight. Positive weights throughout also keep
      // the image curve inside the hull of its control points, so it has no pole.
      for (double w : piece.weights) EXPECT_GT(w, 0);
    }
  }
  // The crossing segment keeps the part from the near plane on.
  const auto cut = cam.page_curve(straight({0, -1, 1}, {0, 1, 1}));
  ASSERT_EQ(cut.size(), 1u);
  // The model weight is 1, so the first image weight is the depth at the cut itself: the near
  // distance.
  EXPECT_NEAR(cut[0].weights[0], 0.001, 1e-9);
}

TEST(SvgCamera, PolylineMiddlePointBehind) {
  const Camera cam = Camera::looking({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true, 90);
  const auto lines = cam.page_polyline({{-1, 2, 0}, {0, -2, 0}, {1, 2, 0}});
  // Each run keeps one original end and gains a crossing point. Joining the two runs would draw a
  // line across the image that is not in the scene.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[1].size(), 2u);
  EXPECT_DOUBLE_EQ(lines[0][0].x, -0.5);
  // The crossing points lie just in front of the plane, far out on the image.
  EXPECT_GT(std::abs(lines[0][1].x), 10);
  const Camera ortho = Camera::looking({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, false, 0);
  // One point makes no line, so no run is returned.
  EXPECT_TRUE(ortho.page_polyline({{0, 0, 0}}).empty());
  // The first two points differ only along the view direction and fall on the same image point.
  // That must not split the run.
  EXPECT_EQ(ortho.page_polyline({{0, 0, 0}, {0, 9, 0}, {1, 1, 1}}).size(), 1u);
}

// The distance from the fitted cubic pieces to the segment at the seven test points of each piece
// is checked against the piece's own parameter range of the segment.
TEST(SvgFit, PiecesFollowTheSegment) {
  RationalBezier polynomial = straight({0, 0, 0}, {3, 0, 0});
  polynomial.points[1] = {1, 2, 0};
  polynomial.points[2] = {2, -2, 0};
  std::vector<fit::Segment> out;
  fit::fit_into(polynomial, 0, out, 1e-9);
  // With equal weights the curve is already a plain cubic, so even a tolerance of 1e-9 needs no
  // split and the inner control points come through unchanged.
  ASSERT_EQ(out.size(), 1u);
  const auto& only = std::get<fit::Cubic>(out[0]);
  EXPECT_EQ(only.first, (Vec2{1, 2}));
  EXPECT_EQ(only.second, (Vec2{2, -2}));

  const auto quarter = orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 10, 10, 0, pi / 2);
  ASSERT_EQ(quarter.size(), 1u);
  const double tolerance = 0.01;
  out.clear();
  fit::fit_into(quarter[0], 0, out, tolerance);
  // A polynomial cubic cannot follow a circular arc exactly, so the arc is split. The upper bound
  // of 64 notices a fit that splits far more than the tolerance asks for.
  EXPECT_GT(out.size(), 1u);
  EXPECT_LT(out.size(), 64u);
  // A fitted cubic stores its two inner points and its end but not its start. Whoever walks the
  // pieces has to carry the start along, here from the beginning of the arc at (10, 0).
  Vec2 start{10, 0};
  for (const auto& piece : out) {
    const auto& c = std::get<fit::Cubic>(piece);
    for (int i = 1; i <= 7; ++i) {
      const double t = i / 8.0, u = 1 - t;
      const Vec2 p = start * (u * u * u) + c.first * (3 * u * u * t) + c.second * (3 * u * t * t) + c.end * (t * t * t);
      EXPECT_LE(std::abs(p.length() - 10), tolerance);
    }
    start = c.end;
  }
  EXPECT_NEAR(start.x, 0, 1e-12);
  EXPECT_NEAR(start.y, 10, 1e-12);

  out.clear();
  fit::fit_into(quarter[0], 0, out, 0);
  // Zero tolerance is never met, so only the depth limit ends the splitting: 4096 is 2 to the
  // 12th, twelve halvings.
  EXPECT_EQ(out.size(), 4096u);
  RationalBezier broken = quarter[0];
  broken.weights[1] = nan;
  // Even a huge tolerance must not accept a NaN. Every ordered comparison with NaN is false, so a
  // check that only looks for a distance above the tolerance would let it pass.
  EXPECT_FALSE(fit::fits({Vec2{10, 0}, {10, 5}, {5, 10}, {0, 10}}, broken, 1e9));
}

// A drawing of code-built curves.
Svg drawing(std::vector<RationalBezier> segments, View view = {}) {
  Svg svg;
  svg.view = view;
  Stroke stroke;
  stroke.colour = {255, 0, 16};
  svg.group("g", stroke).add_beziers(segments);
  return svg;
}

std::vector<std::string> paths(const std::string& text) {
  std::vector<std::string> out;
  // Matches a path element whose only attribute is d. If the writer adds another attribute, this
  // finds nothing and the counts in the tests below drop to zero.
  const std::regex path("<path d=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::vector<double> numbers_in(const std::string& data) {
  std::vector<double> out;
  // Knows no exponents and relies on page::number writing none: "1e-5" would be read as the two
  // numbers 1 and -5. Command letters, commas and spaces are all skipped.
  const std::regex number("-?[0-9]+(\\.[0-9]+)?");
  for (auto it = std::sregex_iterator(data.begin(), data.end(), number); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stod(it->str()));
  }
  return out;
}

TEST(SvgText, EmptyDrawing) {
  Svg svg;
  svg.view = View{};
  EXPECT_EQ(svg.text(),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\" width=\"1000\" "
            "height=\"1000\">\n</svg>\n");
  svg.page.background = Rgb{255, 255, 255};
  EXPECT_EQ(svg.text(),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\" width=\"1000\" "
            "height=\"1000\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n</svg>\n");
  Svg neither;
  // Neither a view nor a camera is set, so there is no way to project anything, even for a drawing
  // without groups.
  EXPECT_THROW((void)neither.text(), std::logic_error);
}

TEST(SvgText, GroupStartTag) {
  Svg svg;
  svg.view = View{};
  Stroke stroke{{2.5, 1}, 1, {255, 0, 16}};
  Group& g = svg.group("a&\"<>", stroke);
  // An empty label is still a label and gives an empty data-name. The group "plain" sets neither
  // label nor node, so both attributes must be absent there, as must the dash pattern.
  g.label = "";
  g.node = 7;
  svg.group("plain", Stroke{});
  const std::string text = svg.text();
  EXPECT_NE(text.find("<g id=\"a&amp;&quot;&lt;>\" data-name=\"\" data-node=\"7\" fill=\"none\" stroke=\"#ff0010\" "
                      "stroke-width=\"1\" stroke-dasharray=\"2.5 1\" stroke-linecap=\"round\" "
                      "stroke-linejoin=\"round\">\n</g>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<g id=\"plain\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-linecap=\"round\" "
                      "stroke-linejoin=\"round\">\n</g>\n"),
            std::string::npos);
}

TEST(SvgText, RunsJoinWithinTheTolerance) {
  // A top view of the z = 0 plane; the drawing spans 0..100 in x and y, so one image unit is
  // 1000 / 110 page units and the page tolerance 0.1 is 0.011 image units.
  View top;
  top.elevation = 90;
  const double unit = 110.0 / 1000;
  const struct {
    double gap;  // in page tolerances
    std::size_t paths;
  } cases[] = {{0, 1}, {0.5, 1}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    // Turns page tolerances into model units. A gap of 2 is 2 * 0.1 * 0.11 = 0.022 model units, or
    // 0.2 on the page, twice what may be joined. The shift is in the middle of the drawing, so the
    // page fit stays the same.
    const double g = c.gap * 0.1 * unit;
    const std::string text = drawing({straight({0, 0, 0}, {50, 50, 0}), straight({50 + g, 50, 0}, {100, 100, 0})}, top).text();
    const auto found = paths(text);
    ASSERT_EQ(found.size(), c.paths);
    EXPECT_EQ(found[0].front(), 'M');
    if (c.paths == 2) {
      EXPECT_EQ(found[1].front(), 'M');
    }
  }
  // A straight segment with inner points on its chord is one "L".
  RationalBezier uneven = straight({0, 0, 0}, {100, 100, 0});
  // The inner points lie on the chord in the wrong order and far from its thirds. Only the speed
  // along the line changes, not its shape, so a test for a straight segment must not expect evenly
  // spaced points.
  uneven.points[1] = {90, 90, 0};
  uneven.points[2] = {5, 5, 0};
  const auto found = paths(drawing({uneven}, top).text());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].find('C'), std::string::npos);
  EXPECT_EQ(std::count(found[0].begin(), found[0].end(), 'L'), 1);
}

TEST(SvgText, CirclesStayWithinThePageTolerance) {
  // Seen from straight above, a circle of radius 40 stays a circle on the page.
  View top;
  top.elevation = 90;
  for (bool flatten : {false, true}) {
    SCOPED_TRACE(flatten);
    Svg svg = drawing(circle({0, 0, 0}, 40), top);
    svg.page.flatten_curves = flatten;
    const std::string text = svg.text();
    const auto found = paths(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].find('C') == std::string::npos, flatten);
    // The page fit frames the control points; the path starts on the circle.
    const auto first = numbers_in(found[0].substr(0, found[0].find_first_of("LC")));
    ASSERT_EQ(first.size(), 2u);
    // The radius is measured from the start point instead of computed, because the scale depends
    // on the box of the control points. The box is centred, so the circle's centre lies at (500,
    // 500).
    const double radius = std::hypot(first[0] - 500, first[1] - 500);
    EXPECT_GT(radius, 300);
    if (flatten) {
      const auto v = numbers_in(found[0]);
      for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
        // The extra 0.001 covers rounding to three decimals: 0.0005 in each coordinate is at most
        // about 0.0007 in distance.
        EXPECT_NEAR(std::hypot(v[i] - 500, v[i + 1] - 500), radius, 0.1 + 0.001);
      }
      continue;
    }
    // Walk the steps: the seven test points of every cubic lie within 0.1 of the circle.
    const std::regex step("([MLC])([^MLC]*)");
    Vec2 at{0, 0};
    int cubics = 0;
    for (auto it = std::sregex_iterator(found[0].begin(), found[0].end(), step); it != std::sregex_iterator(); ++it) {
      const auto v = numbers_in((*it)[2]);
      if ((*it)[1] == "C") {
        ASSERT_EQ(v.size(), 6u);
        const Vec2 c1{v[0], v[1]}, c2{v[2], v[3]}, end{v[4], v[5]};
        for (int i = 1; i <= 7; ++i) {
          const double t = i / 8.0, u = 1 - t;
          const Vec2 p = at * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + end * (t * t * t);
          EXPECT_NEAR(std::hypot(p.x - 500, p.y - 500), radius, 0.1 + 0.002);  // 0.002: three decimals
        }
        ++cubics;
        at = end;
      } else {
        at = {v[0], v[1]};
      }
    }
    // Without this count the test would also pass if no cubic had been walked.
    EXPECT_GE(cubics, 4);
  }
}

TEST(SvgText, NonFiniteCurvesAreLeftOut) {
  RationalBezier broken = straight({0, 0, 0}, {nan, 1, 0});
  RationalBezier infinite = straight({0, 0, 0}, {1, 1, 0});
  infinite.weights[2] = std::numeric_limits<double>::infinity();
  Svg svg = drawing({broken, straight({0, 0, 0}, {10, 10, 10}), infinite});
  svg.groups[0].polylines = {{{0, 0, 0}, {nan, 0, 0}, {5, 5, 5}}};
  const std::string text = svg.text();
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
  // One path is the finite straight segment, the other comes from the polyline, so a NaN point
  // does not remove the whole polyline. The two broken curves add nothing.
  EXPECT_EQ(paths(text).size(), 2u);
  // Only non-finite curves: the page fit has nothing to frame.
  EXPECT_EQ(paths(drawing({broken}).text()).size(), 0u);
}

// Writes the text to a file and runs xmllint over it.
bool well_formed(const std::string& text, const std::string& name) {
  // The path goes into a shell command between single quotes, so name must not contain one.
  const std::string path = ::testing::TempDir() + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint opens it. Binary mode keeps the bytes as they are.
  std::ofstream(path, std::ios::binary) << text;
  const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  std::remove(path.c_str());
  return status == 0;
}

// A mixed scene: circles, straight segments, a polyline, awkward names, seen in perspective and
// orthographically.
Svg scene(View view) {
  Svg svg;
  svg.view = view;
  svg.page.background = Rgb{250, 250, 250};
  Stroke dashed{{3, 1.5}, 0.5, {0, 64, 255}};
  Group& a = svg.group(std::string("ring\x01 & \"bolt\" <M8>\xef\xbf\xbf", 24), dashed);
  // Ends in a form feed and the character 2, both forbidden in XML 1.0. The length of 7 counts
  // them.
  a.label = std::string("label\x0c\x02", 7);
  a.node = 3;
  a.add_beziers(circle({0, 0, 0}, 5));
  a.add_beziers(circle({0, 0, 10}, 5));
  Group& b = svg.group("edges", Stroke{});
  for (int i = 0; i < 8; ++i) {
    const double t = i * pi / 4;
    // Eight vertical edges, 45 degrees apart, whose ends lie on the two circles.
    b.add_beziers({straight({5 * std::cos(t), 5 * std::sin(t), 0}, {5 * std::cos(t), 5 * std::sin(t), 10})});
  }
  b.polylines = {{{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}, {-8, -8, 0}}};
  return svg;
}

TEST(SvgText, WellFormedOnThePageAndRepeatable) {
  ORVALINTH_REQUIRE_TOOL("xmllint");
  View persp;
  persp.fov = 40;
  View y_up;
  y_up.y_up = true;
  const struct {
    const char* name;
    View view;
  } cases[] = {{"orthographic", View{}}, {"perspective", persp}, {"y up", y_up}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Svg svg = scene(c.view);
    const std::string text = svg.text();
    EXPECT_TRUE(well_formed(text, "scene.svg"));
    // The scene is built a second time from nothing, so the text may not depend on addresses or on
    // anything left over from the first run.
    EXPECT_EQ(text, scene(c.view).text());
    const auto found = paths(text);
    EXPECT_GE(found.size(), 3u);
    for (const std::string& data : found) {
      for (double v : numbers_in(data)) {
        // The default page is 1000 by 1000. A number outside that range means the page fit missed
        // part of the scene.
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1000);
      }
    }
  }
}

TEST(SvgText, PerspectiveDrawsNothingBehindTheNearPlane) {
  // The camera stands inside the scene: curves pass behind it.
  Svg svg;
  // A fixed camera takes the place of a view, so the eye is not moved back to see everything. The
  // circle surrounds the eye, the segment passes from behind it to the front, and the polyline
  // comes forward and goes back again.
  svg.camera = Camera::looking({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true, 90);
  Group& g = svg.group("g", Stroke{});
  g.add_beziers(circle({0, 0, 0}, 5));
  g.add_beziers({straight({-1, -5, 1}, {1, 5, 1})});
  g.polylines = {{{-1, -5, -1}, {1, 5, -1}, {3, -5, -1}}};
  const std::string text = svg.text();
  const auto found = paths(text);
  ASSERT_FALSE(found.empty());
  for (const std::string& data : found) {
    for (double v : numbers_in(data)) EXPECT_TRUE(std::isfinite(v));
  }
  // Projected back: every drawn curve point of the clipped pieces lies in front of the eye.
  for (const auto& s : g.beziers) {
    // The path text holds no depths, so the stored curves are clipped again with the same camera
    // and their weights are examined.
    for (const auto& piece : svg.camera->page_curve(s)) {
      for (int i = 0; i <= 8; ++i) {
        // Image weights are the depths times the model weights: their Bernstein sum stays positive.
        const double t = i / 8.0, u = 1 - t;
        const double depth = u * u * u * piece.weights[0] + 3 * u * u * t * piece.weights[1] +
                             3 * u * t * t * piece.weights[2] + t * t * t * piece.weights[3];
        EXPECT_GT(depth, 0);
      }
    }
  }
}

// A geometry answering curves from per-node lists.
class CurveGeometry final : public orvalinth::CadGeometry {
 public:
  // Curves by node index. A node without an entry answers nullptr, the same as a geometry that has
  // no such curves.
  std::map<orvalinth::NodeIndex, std::vector<RationalBezier>> edges, curves, isocurves;

  static const std::vector<RationalBezier>* at(const std::map<orvalinth::NodeIndex, std::vector<RationalBezier>>& m,
                                               orvalinth::NodeIndex n) {
    const auto it = m.find(n);
    // Points into the map itself, so it is valid only as long as the entry exists.
    return it == m.end() ? nullptr : &it->second;
  }
  const orvalinth::Mesh* get_mesh(orvalinth::NodeIndex) const override { return nullptr; }
  const std::vector<RationalBezier>* get_curves_as_beziers(orvalinth::NodeIndex n) const override {
    return at(curves, n);
  }
  const std::vector<RationalBezier>* get_edges_as_beziers(orvalinth::NodeIndex n) const override {
    return at(edges, n);
  }
  // Answers nothing, so edges can reach a drawing only through the Bezier lists.
  const std::vector<orvalinth::Polyline>* get_edges_as_polylines(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  const std::vector<RationalBezier>* get_isocurves_as_beziers(orvalinth::NodeIndex n) const override {
    return at(isocurves, n);
  }
  const std::vector<Vec3>* get_points(orvalinth::NodeIndex) const override { return nullptr; }
  bool is_meshed(orvalinth::NodeIndex) const override { return false; }
  void forget_mesh(orvalinth::NodeIndex) override {}
  std::optional<std::uint64_t> estimate_triangles(orvalinth::NodeIndex) const override { return std::nullopt; }
  const std::vector<orvalinth::gpu_surface::GpuSurface>* get_surfaces(orvalinth::NodeIndex) const override {
    return nullptr;
  }
  orvalinth::BodyHandle get_brep(orvalinth::NodeIndex) const override { return {}; }
  const orvalinth::math::Aabb* get_bounds(orvalinth::NodeIndex) const override { return nullptr; }
  std::string_view get_generator(orvalinth::NodeIndex) const override { return "test"; }
};

// Three root nodes with geometry: node 0 and 2 have edges, node 1 isocurves only.
orvalinth::CadDocument three_nodes() {
  orvalinth::CadDocument doc;
  auto geometry = std::make_unique<CurveGeometry>();
  for (orvalinth::NodeIndex i = 0; i < 3; ++i) {
    orvalinth::Node node;
    node.index = i;
    node.has_geometry = true;
    node.name = "part " + std::to_string(i);
    // Moves node i by 10 * i along x, which tells placed curves from stored ones in the tests
    // below.
    node.transform = orvalinth::math::Transform::translation({10.0 * double(i), 0, 0});
    doc.nodes.push_back(node);
    doc.roots.push_back(i);
  }
  geometry->edges[0] = {straight({0, 0, 0}, {1, 0, 0})};
  geometry->edges[2] = {straight({0, 0, 0}, {0, 1, 0})};
  geometry->isocurves[1] = {straight({0, 0, 0}, {0, 0, 1})};
  // The lists must be filled before this line, since the move leaves the local pointer null.
  doc.geometry = std::move(geometry);
  return doc;
}

TEST(SvgDocument, OneGroupPerDrawnPlacement) {
  orvalinth::CadDocument doc = three_nodes();
  const Stroke stroke{{}, 2, {1, 2, 3}};
  Svg svg = document_with(doc, View{}, CurveSelection{}, PageSettings{}, stroke);
  // The default selection takes edges but no isocurves, so node 1 gets no group. Its number is not
  // reused: the second group is placement-2.
  ASSERT_EQ(svg.groups.size(), 2u);
  EXPECT_EQ(svg.groups[0].name, "placement-0");
  EXPECT_EQ(svg.groups[1].name, "placement-2");
  EXPECT_EQ(svg.groups[1].label, "part 2");
  EXPECT_EQ(svg.groups[1].node, 2u);
  EXPECT_EQ(svg.groups[1].stroke.width, 2);
  // The stored end (0, 1, 0) moved by node 2's 20 along x.
  EXPECT_EQ(svg.groups[1].beziers[0].points[3], (Vec3{20, 1, 0}));

  // Only isocurves: node 1 alone.
  svg = document_with(doc, View{}, CurveSelection{false, false, true}, PageSettings{}, stroke);
  ASSERT_EQ(svg.groups.size(), 1u);
  EXPECT_EQ(svg.groups[0].name, "placement-1");

  // A hidden node keeps its number; a hidden parent hides its child.
  doc.nodes[0].visible = false;
  svg = document_with(doc, View{}, CurveSelection{true, false, true}, PageSettings{}, stroke);
  ASSERT_EQ(svg.groups.size(), 2u);
  EXPECT_EQ(svg.groups[0].name, "placement-1");
  EXPECT_EQ(svg.groups[1].name, "placement-2");
  doc.nodes[0].visible = true;
  doc.nodes[0].parent = 1;
  doc.nodes[1].parent = 0;  // a cycle of parents counts as visible
  // Nodes 0 and 1 name each other as parent, so the walk up the parents has to stop by itself.
  // Both nodes with edges, 0 and 2, are still drawn.
  svg = document_with(doc, View{}, CurveSelection{}, PageSettings{}, stroke);
  EXPECT_EQ(svg.groups.size(), 2u);

  // One node as stored, without its placement.
  const Svg one = node_with(doc, 2, View{}, CurveSelection{}, PageSettings{}, stroke);
  ASSERT_EQ(one.groups.size(), 1u);
  EXPECT_EQ(one.groups[0].name, "node-2");
  // The same edge that ended at (20, 1, 0) above, now without the shift.
  EXPECT_EQ(one.groups[0].beziers[0].points[3], (Vec3{0, 1, 0}));
}

TEST(SvgDocument, PlacedKeepsWeights) {
  RationalBezier s = straight({1, 2, 3}, {4, 5, 6});
  s.weights = {1, 0.5, 0.25, 2};
  Group g;
  g.placed({s}, orvalinth::math::Transform::identity());
  EXPECT_EQ(g.beziers[0].points, s.points);
  EXPECT_EQ(g.beziers[0].weights, s.weights);
  // Placing appends to the group. The arguments are the images of the three axes and then the
  // shift, so (1, 2, 3) goes to 1 * (0, 1, 0) + 2 * (-1, 0, 0) + 3 * (0, 0, 1) + (10, 0, 0) = (8,
  // 1, 3). An affine map acts on the control points alone, so the weights stay.
  g.placed({s}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}});
  EXPECT_EQ(g.beziers[1].points[0], (Vec3{8, 1, 3}));
  EXPECT_EQ(g.beziers[1].weights, s.weights);
}

}  // namespace
}  // namespace orvalinth_svg
