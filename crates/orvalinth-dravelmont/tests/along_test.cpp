// Sweep paths, sweeps and pipes: fitted paths, closed outward solids of the right size and face
// count, and the refusals.

#include "orvalinth_dravelmont/along.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "sweep_fixtures.hpp"

namespace {

namespace al = orvalinth_dravelmont::along;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Bezier;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;
using std::numbers::pi;
// Handle length, about 0.5523, that puts the cubic's midpoint on the unit circle: x there is (1 +
// 3 + 3k + 0) / 8, which equals sqrt(2) / 2 for this k.
const double k_quarter = 4 * (std::sqrt(2.0) - 1) / 3;

// A piece stores only where it ends (a line) or how it turns (an arc), so it begins where the one
// before it stopped, and the first begins at `start`. Reordering pieces therefore changes their
// shape.
al::Path path_of(Vec3 start, std::vector<al::Piece> pieces) { return al::Path{std::move(pieces), start}; }

// A line to (0, 0, 5), a quarter arc about (3, 0, 5) and +Y to (3, 0, 8), a line on to (7, 0, 8).
al::Path bent_path() {
  // The joints are smooth, so no mitre is needed: at (0, 0, 5) the arc leaves along +Y x (-X) =
  // +Z, as the first line arrives, and at (3, 0, 8) along +Y x +Z = +X, as the last line goes on.
  return path_of({0, 0, 0}, {al::Line{{0, 0, 5}}, al::Arc{{3, 0, 5}, {0, 1, 0}, pi / 2}, al::Line{{7, 0, 8}}});
}

// The quarter circle of radius 1 as the usual cubic Bezier, from (1, 0) to (0, 1).
Profile quarter_bezier() {
  Profile p;
  p.start = {1, 0};
  p.segments = {Bezier{{1, k_quarter}, {k_quarter, 1}, {0, 1}}};
  return p;
}

// The fitted path, or an empty one when the fit is refused.
al::Path fitted(const Profile& profile, bool open, double tolerance) {
  al::Fitted path = al::Path::along(profile, Frame{}, open, tolerance);
  if (!path) {
    // Records the failure without ending the test, so callers that index into the pieces assert
    // their count first.
    ADD_FAILURE() << path.error().message();
    return {};
  }
  return std::move(*path);
}

// A build that should have been refused gives "built", so comparing texts fails with a readable
// difference and error() is read only where there is one.
std::string refusal(const al::Swept& built) { return built ? std::string("built") : built.error().message(); }

TEST(SweepPath, FollowsTheProfile) {
  const std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(fitted(Profile::polygon(square), false, 1e-3).pieces.size(), 4u);
  Profile three;
  three.start = {0, 0};
  three.segments = {Line{{1, 0}}, Line{{1, 1}}, Line{{0, 1}}};
  // Three lines do not return to the start, so the closed reading adds a fourth from (0, 1) to (0,
  // 0); the open one below leaves it out.
  EXPECT_EQ(fitted(three, false, 1e-3).pieces.size(), 4u);
  EXPECT_EQ(fitted(three, true, 1e-3).pieces.size(), 3u);
  Profile collinear;
  collinear.start = {0, 0};
  // The two unit lines run on in one direction and the last step is only 1e-10 long, far below the
  // tolerance, so a single line is expected.
  collinear.segments = {Line{{1, 0}}, Line{{2, 0}}, Line{{2, 1e-10}}};
  EXPECT_EQ(fitted(collinear, true, 1e-3).pieces.size(), 1u);

  // Two half circles merge into one whole turn; one arc back to its own start is a whole circle.
  const al::Path circle = fitted(Profile::circle(2), false, 1e-3);
  ASSERT_EQ(circle.pieces.size(), 1u);
  EXPECT_NEAR(std::get<al::Arc>(circle.pieces[0]).angle, 2 * pi, 1e-12);
  Profile one_arc;
  one_arc.start = {5, 0};
  // Start and end coincide, which could also be read as an arc of no angle; the full 2 pi is what
  // is wanted.
  one_arc.segments = {Arc{{5, 0}, {0, 0}, true}};
  const al::Path ring = fitted(one_arc, false, 1e-3);
  ASSERT_EQ(ring.pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<al::Arc>(ring.pieces[0]).angle, 2 * pi);

  // The Bezier quarter circle fits one arc of a quarter turn about the origin.
  const al::Path quarter = fitted(quarter_bezier(), true, 1e-3);
  ASSERT_EQ(quarter.pieces.size(), 1u);
  const auto& arc = std::get<al::Arc>(quarter.pieces[0]);
  EXPECT_NEAR(arc.angle, pi / 2, 1e-3);
  EXPECT_NEAR(arc.centre.length(), 0, 1e-3);
  // Going from (1, 0) to (0, 1) is a left turn, so the axis must point along +z; with the axis
  // reversed, the same centre and angle would describe another arc.
  EXPECT_GT(arc.axis.z, 0);

  // An S curve turns both ways.
  Profile s_curve;
  s_curve.start = {0, 0};
  // The height is 3t(1 - t)(1 - 2t): above the x axis up to t = 0.5 and below it after, so the
  // curve bends right first and then left.
  s_curve.segments = {Bezier{{1, 1}, {2, -1}, {3, 0}}};
  bool left = false, right = false;
  // The range is a member of the returned temporary, which keeps the whole path alive for the
  // loop. Only arcs count, with the sign of axis.z telling a left turn from a right one.
  for (const al::Piece& piece : fitted(s_curve, true, 1e-4).pieces)
    if (const auto* a = std::get_if<al::Arc>(&piece)) (a->axis.z > 0 ? left : right) = true;
  EXPECT_TRUE(left && right);
}

TEST(SweepPath, Refusals) {
  const Frame identity{};
  Profile holed = Profile::rect(2, 2);
  holed.holes.push_back(Profile::circle(0.5));
  Profile point;
  point.start = {1, 1};
  Profile dot;
  dot.start = {0, 0};
  // Unlike `point`, this has a segment, but its control points all sit on the start, so it reaches
  // the check on length rather than the one on segments.
  dot.segments = {Bezier{{0, 0}, {0, 0}, {0, 0}}};
  const std::vector<std::pair<al::Fitted, std::string>> cases{
      {al::Path::along(Profile::rect(1, 1), identity, false, 0), "along: the tolerance must be positive and finite"},
      {al::Path::along(Profile::rect(1, 1), identity, false, NAN), "along: the tolerance must be positive and finite"},
      {al::Path::along(holed, identity, false, 1e-3), "along: a path is one chain -- it has no holes"},
      {al::Path::along(point, identity, false, 1e-3), "along: the path has no segments"},
      {al::Path::along(dot, identity, true, 1e-3), "along: the path has no length"},
  };
  for (const auto& [fitted, text] : cases) {
    // Must end the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(fitted) << text;
    EXPECT_EQ(fitted.error().message(), text);
  }
}

TEST(SweepPath, TangentChecksTheArc) {
  // The start has to lie in the arc's plane: 1e-3 off it along the axis is refused, while 1e-7 off
  // passes as rounding.
  EXPECT_FALSE(al::tangent_at({1, 0, 1e-3}, al::Arc{{0, 0, 0}, {0, 0, 1}, 1}));
  const auto t = al::tangent_at({1, 0, 1e-7}, al::Arc{{0, 0, 0}, {0, 0, 1}, 1});
  ASSERT_TRUE(t);
  // The tangent is axis x radius: (0, 0, 1) x (1, 0, 0) = (0, 1, 0).
  EXPECT_NEAR(t->y, 1, 1e-12);
  EXPECT_EQ(al::tangent_at({1, 0, 0}, al::Line{{1, 0, 0}}).error().message(),
            "sweep: a straight piece of the path has no length");
  EXPECT_EQ(al::tangent_at({0, 0, 0}, al::Arc{{0, 0, 0}, {0, 0, 1}, 1}).error().message(), "sweep: an arc of no radius");
  EXPECT_EQ(al::tangent_at({1, 0, 0}, al::Arc{{0, 0, 0}, {0, 0, 0}, 1}).error().message(),
            "sweep: an arc's axis has no direction");
}

struct Case {
  std::string name;
  // Called inside the test loop, so a build that fails is reported under its own case's name.
  std::function<al::Swept()> build;
  // One side face per profile segment per piece, plus two caps if the path is open. The unit
  // square along two lines gives 4 x 2 + 2 = 10; a circle is two half arcs, so a rod of three
  // pieces gives 2 x 3 + 2 = 8, and a closed ring of one piece just 2.
  std::size_t faces;
  // Volume is section area times path length; area is section perimeter times path length, plus
  // the caps. For the L of length 9 that is 1 x 9 = 9 and 4 x 9 + 2 = 38.
  double volume, area, tolerance;
};

std::vector<Case> cases() {
  // The builders run after this function has returned, so they capture by value; a reference to
  // `identity` would dangle.
  const Frame identity{};
  return {
      {"square along an L",
       [=] {
         return al::sweep(Profile::rect(1, 1), identity, path_of({0, 0, 0}, {al::Line{{0, 0, 5}}, al::Line{{4, 0, 5}}}));
       },
       10, 9, 38, 1e-4},
      {"rod along a bend",
       [] { return al::pipe(bent_path(), 0.5, 0); }, 8, 10.769685121, 44.6495368107, 2e-3},
      {"tube along a bend",
       [] { return al::pipe(bent_path(), 0.5, 0.1); }, 14, 3.87708664355, 78.1072195487, 2e-3},
      {"rod around a whole circle",
       [] { return al::pipe(path_of({5, 0, 0}, {al::Arc{{0, 0, 0}, {0, 0, 1}, 2 * pi}}), 1, 0); }, 2, 98.6960440109,
       197.392088022, 1e-2},
      {"rod around a fitted one-arc circle",
       [=] {
         Profile one_arc;
         one_arc.start = {5, 0};
         one_arc.segments = {Arc{{5, 0}, {0, 0}, true}};
         return al::pipe(fitted(one_arc, false, 1e-3), 1, 0);
       },
       2, 98.6960440109, 197.392088022, 1e-2},
      {"rod along a fitted Bezier quarter",
       [=] { return al::pipe(fitted(quarter_bezier(), true, 1e-3), 0.2, 0); }, 4,
       0.197392088022, 2.22524829251, 5e-4},
      // Arcs at both ends: the body's caps come from the first and the last turn, holes and all,
      // and nothing is left between the pieces.
      {"tube from a bend to a bend",
       [] {
         // The second arc turns about -Y, from +X back to +Z, and ends at (9, 0, 6). The length is
         // 3 pi / 2 + 3 + 3 pi / 2, about 12.425, and the section pi (0.25 - 0.16).
         return al::pipe(path_of({0, 0, 0}, {al::Arc{{3, 0, 0}, {0, 1, 0}, pi / 2}, al::Line{{6, 0, 3}},
                                             al::Arc{{6, 0, 6}, {0, -1, 0}, pi / 2}}),
                         0.5, 0.1);
       },
       14, 3.5130232047633707, 70.82595077291357, 2e-3},
      {"square ring of four mitred corners",
       [=] {
         // The frame's z is +X, the direction of the first line, since a path must leave square to
         // the profile's plane; x and y are chosen so that x cross y is still z.
         Frame f{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
         return al::sweep(Profile::rect(0.5, 0.5), f,
                          path_of({0, 0, 0}, {al::Line{{4, 0, 0}}, al::Line{{4, 4, 0}}, al::Line{{0, 4, 0}},
                                              al::Line{{0, 0, 0}}}));
       },
       16, 4, 32, 1e-4},
      {"path leaving down the frame's z",
       [=] {
         // The path runs against the frame's z, where sides and caps wound for an upward sweep
         // would face inwards.
         return al::sweep(Profile::rect(4, 2), identity, path_of({0, 0, 0}, {al::Line{{0, 0, -3}}}));
       },
       6, 24, 2 * 8 + 3 * 12, 1e-4},
  };
}

TEST(Sweep, ClosedOutwardSolids) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const al::Swept built = c.build();
    ASSERT_TRUE(built) << built.error().message();
    sweep_fixtures::expect_closed_solid(*built, c.faces, c.volume, c.area, c.tolerance, 1e-3);
  }
}

TEST(Sweep, OpenSheetHasNoCaps) {
  // The same L as in the solid cases: 4 segments x 2 lines = 8 faces, where the capped solid has
  // 10.
  const auto sheet = al::sweep_open(Profile::rect(1, 1), Frame{}, path_of({0, 0, 0}, {al::Line{{0, 0, 5}},
                                                                                    al::Line{{4, 0, 5}}}));
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->faces.size(), 8u);
}

TEST(Sweep, Refusals) {
  const Frame identity{};
  // x cross y is +z, but the frame's z is -z.
  const Frame left{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  const al::Path straight = path_of({0, 0, 0}, {al::Line{{0, 0, 5}}});
  Profile far = Profile::rect(1, 1);
  // Two shifts are needed: 1e308 is still finite, and the second shift passes the largest double,
  // about 1.8e308, and gives infinity.
  for (int i = 0; i < 2; ++i) far = al::map_profile(far, [](const Vec2& p) { return Vec2{p.x + 1e308, p.y}; }, false);
  // The calls run while the table is being filled, before the first comparison. Near the limits,
  // an arc of radius 0.5 is too tight for a circle reaching 1, and an angle of 7 is just over 2
  // pi, about 6.283.
  const std::vector<std::pair<al::Swept, std::string>> table{
      {al::sweep(Profile::rect(1, 1), identity, path_of({0, 0, 0}, {})), "sweep: the path has no pieces"},
      {al::sweep(Profile::rect(1, 1), left, straight), "sweep: the frame is not right-handed"},
      {al::sweep(far, identity, straight), "sweep: the profile has a point that is not finite"},
      {al::sweep(Profile::rect(1, 1), identity, path_of({0, 0, 1}, {al::Line{{0, 0, 5}}})),
       "sweep: the path must start on the profile's plane"},
      {al::sweep(Profile::rect(1, 1), identity, path_of({0, 0, 0}, {al::Line{{1, 0, 5}}})),
       "sweep: the path must leave square to the profile's plane"},
      {al::sweep(Profile::rect(1, 1), identity, path_of({0, 0, 0}, {al::Line{{0, 0, 5}}, al::Line{{0, 0, 1}}})),
       "sweep: the path doubles back on itself at a corner"},
      {al::sweep(Profile::rect(1, 1), identity,
                 path_of({0, 0, 0}, {al::Line{{0, 0, 5}}, al::Arc{{3, 0, 5}, {0, 0, 1}, pi / 2}})),
       "sweep: a corner next to a curved piece of the path is not mitred yet -- only straight pieces meet at corners"},
      {al::sweep(Profile::circle(1), identity, path_of({0, 0, 0}, {al::Arc{{0.5, 0, 0}, {0, -1, 0}, pi / 2}})),
       "sweep: the path bends tighter than the profile reaches -- it would sweep through the arc's own centre"},
      {al::sweep(Profile::rect(1, 1), identity, path_of({0, 0, 0}, {al::Arc{{3, 0, 0}, {0, -1, 0}, 7}})),
       "sweep: an arc's angle must be in (0, 2\u03c0]"},
      {al::sweep_open(Profile{}, identity, straight), "sweep: the profile has no segment to sweep"},
      {al::pipe(straight, 0, 0), "pipe: the radius must be positive and finite"},
      {al::pipe(straight, 1, 1), "pipe: the thickness must be zero (a rod) or positive and less than the radius"},
      {al::pipe(straight, 1, -0.1), "pipe: the thickness must be zero (a rod) or positive and less than the radius"},
      {al::pipe(straight, 1, NAN), "pipe: the thickness must be zero (a rod) or positive and less than the radius"},
      {al::pipe(path_of({0, 0, 0}, {}), 1, 0), "pipe: the path has no pieces"},
      {al::pipe(path_of({0, 0, 0}, {al::Line{{0, 0, 0}}}), 1, 0), "pipe: the path's first piece has no length"},
  };
  for (const auto& [built, text] : table) EXPECT_EQ(refusal(built), text);
  // A closed path whose closing line runs back over its first line, in a turned frame: the two
  // unit directions at the start sum to rounding noise rather than to zero, which no mitre plane
  // may be made of. Here and turned the other ways it is refused, never built open.
  Profile hairpin;
  hairpin.start = {4, 4};
  // The last line arrives at (4, 4) along (1, 1) and the first leaves it along (-1, -1). It
  // already ends on the start, so closing the path has no gap to fill.
  hairpin.segments = {Line{{-16, -16}}, Line{{-16, -7.375}}, Line{{2.25, 2.25}}, Line{{4, 4}}};
  for (const double angle : {0.0, 0.4643137254901961, 1.0, 2.5}) {
    SCOPED_TRACE(angle);
    const Frame turned{{2.25, 2.25, 2.25}, {std::cos(angle), std::sin(angle), 0}, {-std::sin(angle), std::cos(angle), 0},
                       {0, 0, 1}};
    const al::Fitted path = al::Path::along(hairpin, turned, false, 1e-3);
    // The fit itself must succeed, so that the refusal below comes from the sweep's corner check.
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(refusal(al::pipe(*path, 0.50196078431372548, 0)), "sweep: the path doubles back on itself at a corner");
  }
  // A profile wide enough beside a gentler bend sweeps.
  EXPECT_TRUE(al::sweep(Profile::circle(1), identity, path_of({0, 0, 0}, {al::Arc{{1.5, 0, 0}, {0, -1, 0}, pi / 2}})));
}

}  // namespace
