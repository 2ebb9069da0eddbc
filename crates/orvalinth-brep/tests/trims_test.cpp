/*
 * Checks the curve and surface helpers of trimmed_brep on small shapes whose answers can be worked
 * out by hand: a unit circle, lines, a closed NURBS loop, patches, a cone, a sphere and a
 * cylinder. The curve tests centre on periodic parameters, where one point has several valid
 * values and a range, a hint or the neighbouring points must pick one. The surface tests centre on
 * places where a normal or a parameter is undefined, and on call variants that must agree bit for
 * bit. The tests share no mutable state, so they can run in any order.
 */
#include "orvalinth_brep/trims.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::nurbs::curve::NurbsCurve;
namespace tb = orvalinth_brep::trimmed_brep;

// The range is one full turn starting at angle 0, so the point built by on_circle(a) has parameter
// a up to multiples of 2 pi. The expected values below rely on this pairing.
geo::Circle unit_circle() { return geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}}; }
Vec3 on_circle(double a) { return {std::cos(a), std::sin(a), 0}; }

TEST(CurveHelpers, NurbsPointAndExtent) {
  NurbsCurve c = closed_loop();
  // The loop's domain is [3, 11], a period of 8. Parameter 11 is still inside and is evaluated
  // directly, while 15 wraps to 15 - 8 = 7, hence the looser bound.
  EXPECT_LT(tb::nurbs_point(c, 11.0).distance(c.point(11.0)), 1e-15);
  EXPECT_LT(tb::nurbs_point(c, 15.0).distance(c.point(7.0)), 1e-12);

  // Starting at the seam and running forward: (d0, t_last).
  auto fwd = tb::nurbs_extent(c, std::vector<Vec3>{c.point(3.0), c.point(4.0), c.point(5.0)});
  ASSERT_TRUE(fwd);
  EXPECT_NEAR(fwd->first, 3.0, 1e-6);
  EXPECT_NEAR(fwd->second, 5.0, 1e-6);
  // Ending at the seam from below: (t_first, d1).
  auto back = tb::nurbs_extent(c, std::vector<Vec3>{c.point(9.0), c.point(10.0), c.point(11.0)});
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->first, 9.0, 1e-6);
  EXPECT_NEAR(back->second, 11.0, 1e-6);
  // One point only: no range.
  EXPECT_FALSE(tb::nurbs_extent(c, std::vector<Vec3>{c.point(6.0)}));
}

// On a closed curve the seam point has two parameters, 3 and 11. The hint decides: 10.9 lies
// beside 11 and 3.1 beside 3.
TEST(CurveHelpers, ParameterTowardPicksTheSeamSideOfTheHint) {
  NurbsCurve c = closed_loop();
  Vec3 seam = c.point(3.0);
  EXPECT_NEAR(tb::parameter_toward(c, seam, 10.9), 11.0, 1e-6);
  EXPECT_NEAR(tb::parameter_toward(c, seam, 3.1), 3.0, 1e-6);
  EXPECT_NEAR(tb::parameter_toward(c, c.point(7.0), 3.2), 7.0, 1e-6);  // far from the hint: the nearest
}

TEST(CurveHelpers, ParamOnWrapsIntoTheRange) {
  geo::Curve circle(unit_circle());
  // The angle -pi/2 lies below the range [pi/2, 5 pi/2], so one turn is added: -pi/2 + 2 pi = 3
  // pi/2. In the next check neither 0.1 nor 0.1 + 2 pi falls in [1, 2], so there is no parameter.
  auto t = tb::param_on(circle, on_circle(-pi / 2), pi / 2, 5 * pi / 2);
  ASSERT_TRUE(t);
  EXPECT_NEAR(*t, 3 * pi / 2, 1e-12);
  EXPECT_FALSE(tb::param_on(circle, on_circle(0.1), 1.0, 2.0));

  geo::Curve line(geo::Line{{0, 0, 0}, {2, 0, 0}});
  // The point is projected onto the line and its distance of 5 is ignored: x = 1 on a line of
  // length 2 gives 0.5. A line of zero length has no direction to project on and gives nothing.
  EXPECT_DOUBLE_EQ(*tb::param_on(line, {1, 5, 0}, 0, 1), 0.5);
  EXPECT_FALSE(tb::param_on(geo::Curve(geo::Line{{1, 1, 1}, {1, 1, 1}}), {0, 0, 0}, 0, 1));
  EXPECT_FALSE(tb::param_on(geo::Curve(geo::Sampled{}), {0, 0, 0}, 0, 1));

  NurbsCurve c = closed_loop();
  // The range runs past the seam at 11, so parameter 4 is reported one period later, as 4 + 8 =
  // 12.
  auto across = tb::param_on(geo::Curve(c), c.point(4.0), 9.0, 13.0);
  ASSERT_TRUE(across);
  EXPECT_NEAR(*across, 12.0, 1e-6);
}

TEST(CurveHelpers, CurveBetween) {
  geo::Curve line(geo::Line{{0, 0, 0}, {4, 0, 0}});
  EXPECT_EQ(*tb::curve_between(line, {0, 0, 0}, {2, 0, 0}, 1e-6), (Vec3{1, 0, 0}));
  // The second point lies 2e-6 off the line, beyond the tolerance of 1e-6, so no midpoint is
  // given.
  EXPECT_FALSE(tb::curve_between(line, {0, 0, 0}, {2, 2e-6, 0}, 1e-6));
  geo::Curve circle(unit_circle());
  // Averaging the raw angles 0.1 and 2 pi - 0.1 would give pi, the far side of the circle. The arc
  // across 0 is only 0.2 long, so its middle is at angle 0.
  auto mid = tb::curve_between(circle, on_circle(0.1), on_circle(2 * pi - 0.1), 1e-9);
  ASSERT_TRUE(mid);
  EXPECT_LT(mid->distance(on_circle(0)), 1e-12);  // the shorter way, across angle 0
  EXPECT_FALSE(tb::curve_between(geo::Curve(geo::Unsupported{"x"}), {}, {}, 1));
  // Trimmed curves are looked through.
  geo::Curve trimmed(geo::Trimmed(true, line));
  EXPECT_TRUE(tb::curve_between(trimmed, {0, 0, 0}, {2, 0, 0}, 1e-6));

  // Two points just either side of a closed curve's seam meet at the seam, whichever end
  // parameter each one's nearest search reports.
  NurbsCurve loop = closed_loop();
  geo::Curve closed(loop);
  // The two parameters lie almost a full period apart, and their plain mean is 7, halfway round
  // the loop. Both orders are tried because the result must not depend on which point comes first.
  Vec3 after = loop.point(3.0 + 1e-9), before = loop.point(11.0 - 1e-9);
  for (auto [a, b] : {std::pair{after, before}, std::pair{before, after}}) {
    auto seam = tb::curve_between(closed, a, b, 1e-6);
    ASSERT_TRUE(seam);
    EXPECT_LT(seam->distance(loop.point(3.0)), 1e-6);
  }
}

// The first and last points fix the ends of the arc and a point between them fixes its direction;
// the sign of the sweep carries that direction.
TEST(CurveHelpers, RestrictSweeps) {
  geo::Curve circle(unit_circle());
  auto sweep = [&](std::vector<Vec3> pts) {
    auto r = std::get<geo::Circle>(tb::restrict(circle, pts)).range;
    return r.second - r.first;
  };
  // Equal ends mean a full turn. The middle point at 2 pi/3 is reached sooner going forward, so
  // the sweep is +2 pi; at 4 pi/3 it is reached sooner going backward, so the sweep is -2 pi.
  EXPECT_NEAR(sweep({on_circle(0), on_circle(2 * pi / 3), on_circle(0)}), 2 * pi, 1e-12);
  EXPECT_NEAR(sweep({on_circle(0), on_circle(4 * pi / 3), on_circle(0)}), -2 * pi, 1e-12);
  // Both of these arcs run from 0 to 3 pi/2. Passing pi/2 forces the long way, +3 pi/2, while
  // passing 7 pi/4 forces the short way back, -pi/2.
  EXPECT_NEAR(sweep({on_circle(0), on_circle(pi / 2), on_circle(3 * pi / 2)}), 3 * pi / 2, 1e-12);
  EXPECT_NEAR(sweep({on_circle(0), on_circle(7 * pi / 4), on_circle(3 * pi / 2)}), -pi / 2, 1e-12);
  // With no point between, the shorter way is taken. Two equal points leave no direction to read
  // and give a full forward turn.
  EXPECT_NEAR(sweep({on_circle(0), on_circle(3 * pi / 2)}), -pi / 2, 1e-12);
  EXPECT_NEAR(sweep({on_circle(1), on_circle(1)}), 2 * pi, 1e-12);

  auto line = tb::restrict(geo::Curve(geo::Line{{0, 0, 0}, {9, 0, 0}}), std::vector<Vec3>{{1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(std::get<geo::Line>(line).start, (Vec3{1, 0, 0}));
  EXPECT_EQ(std::get<geo::Line>(line).end, (Vec3{2, 0, 0}));
}

TEST(CurveHelpers, StraightThrough) {
  // Each pair of neighbouring points becomes one cubic piece with its inner control points at the
  // thirds: (0,0,0) to (3,0,0) has its first at (1,0,0), and (3,0,0) to (3,3,0) has its second at
  // (3,2,0). A single point makes no piece.
  auto pieces = tb::straight_through(std::vector<Vec3>{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].points[1], (Vec3{1, 0, 0}));
  EXPECT_EQ(pieces[1].points[2], (Vec3{3, 2, 0}));
  EXPECT_EQ(pieces[1].weights, (std::array<double, 4>{1, 1, 1, 1}));
  EXPECT_TRUE(tb::straight_through(std::vector<Vec3>{{1, 1, 1}}).empty());
}

TEST(SurfaceHelpers, NormalsWhereDefined) {
  // The radius is 1 + v tan(pi/4) = 1 + v, so it vanishes at v = -1, where no single normal
  // exists.
  geo::Surface cone(geo::Cone{geo::Frame{}, 1.0, pi / 4});
  EXPECT_FALSE(tb::normal_if_defined(cone, 0.3, -1.0));  // the apex
  EXPECT_TRUE(tb::normal_if_defined(cone, 0.3, 0.5));
  geo::Surface plane(geo::Plane{});
  EXPECT_EQ(*tb::normal_if_defined(plane, 0.2, 0.2), (Vec3{0, 0, 1}));
  // The profile line starts on the rotation axis, so at u = 0 the circle it sweeps has radius zero
  // and the normal is undefined.
  geo::Revolution rev{geo::Curve(geo::Line{{0, 0, 0}, {1, 0, 1}}), {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, true};
  geo::Surface revolution(rev);
  EXPECT_FALSE(tb::normal_if_defined(revolution, 0.0, 0.5));  // on the axis
}

// The point and the normal asked together, and the normal asked within a gate, answer as the
// point and normal_if_defined asked apart, bit for bit: a NURBS surface (regular, at a collapsed
// corner where the normal is undefined, past its domain), the elementary kinds and a cone's apex.
TEST(SurfaceHelpers, PointAndNormalTogetherAsApart) {
  using orvalinth::nurbs::surface::NurbsSurface;
  NurbsSurface pinched = bump_patch();
  // The net is stored with v running fastest, so the first four points are the row at u = 0.
  for (int j = 0; j < 4; ++j) pinched.points[static_cast<std::size_t>(j)] = pinched.points[0];  // u = 0 collapses
  const geo::Surface surfaces[] = {geo::Surface(bump_patch()),
                                   geo::Surface(pinched),
                                   nurbs_tube(2.0, 3.0),
                                   geo::Surface(geo::Cone{geo::Frame{}, 1.0, pi / 4}),
                                   geo::Surface(geo::Cylinder{geo::Frame{}, 1.5}),
                                   geo::Surface(geo::Plane{})};
  // (0.0, 0.5) lands on the collapsed row, (0.5, -1.0) on the cone's apex and (-0.2, 1.3) outside
  // the patches' domain.
  const Vec2 params[] = {{0.3, 0.6}, {0.0, 0.5}, {1.0, 1.0}, {-0.2, 1.3}, {0.5, -1.0}, {0.77, 0.125}};
  // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal, and it also lets
  // identical NaNs match.
  const auto same = [](const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
           std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
  };
  bool undefined_met = false;
  for (std::size_t k = 0; k < std::size(surfaces); ++k) {
    const geo::Surface& s = surfaces[k];
    for (const Vec2& uv : params) {
      SCOPED_TRACE(testing::Message() << "surface " << k << " at " << uv.x << ", " << uv.y);
      const Vec3 point = s.point(uv.x, uv.y);
      const std::optional<Vec3> normal = tb::normal_if_defined(s, uv.x, uv.y);
      undefined_met = undefined_met || !normal;
      const auto [p, n] = tb::point_and_normal_if_defined(s, uv.x, uv.y);
      EXPECT_TRUE(same(p, point));
      ASSERT_EQ(n.has_value(), normal.has_value());
      if (normal) {
        EXPECT_TRUE(same(*n, *normal));
      }
      // Within the gate the normal; beyond it none.
      const Vec3 off = point + Vec3{0, 0, 0.25};
      // The query point is 0.25 away from the surface point at uv. The extra 1e-9 keeps rounding
      // in the addition from pushing it past the gate.
      const std::optional<Vec3> near = tb::normal_if_near(s, uv, off, 0.25 + 1e-9);
      ASSERT_EQ(near.has_value(), normal.has_value());
      if (normal) {
        EXPECT_TRUE(same(*near, *normal));
      }
      EXPECT_FALSE(tb::normal_if_near(s, uv, off, 0.2));
    }
  }
  EXPECT_TRUE(undefined_met);  // the collapsed corner and the apex are among the cases
}

TEST(SurfaceHelpers, InvertAndPoles) {
  geo::Surface sphere(geo::Sphere{geo::Frame{}, 2.0});
  Vec3 p = sphere.point(0.3, 0.4);
  EXPECT_EQ(tb::invert_for_normal(sphere, p, Vec2{0.2, 0.2}, 1e-3), sphere.project_hint(p, Vec2{0.2, 0.2}));
  geo::Surface patch(bump_patch());
  Vec3 q = patch.point(0.4, 0.6);
  // The hint already maps exactly to q, so it must come back unchanged, which is why the
  // comparison is exact.
  auto at_hint = tb::invert_for_normal(patch, q, Vec2{0.4, 0.6}, 1e-3);
  ASSERT_TRUE(at_hint);
  EXPECT_EQ(*at_hint, (Vec2{0.4, 0.6}));
  auto near_hint = tb::invert_for_normal(patch, q, Vec2{0.45, 0.55}, 1e-6);
  ASSERT_TRUE(near_hint);
  EXPECT_LT(patch.point(near_hint->x, near_hint->y).distance(q), 1e-6);

  // The surface point the search hands back is the one at its answer, bit for bit; the answer is
  // the plain call's.
  const Vec3 corner = tb::low_corner(patch);
  const struct {
    const char* what;
    Vec3 point;
    Vec2 hint;
  } inversions[] = {
      {"at the hint", q, {0.4, 0.6}},
      {"near the hint", q, {0.45, 0.55}},
      {"a little off the surface", q + Vec3{1e-4, -2e-4, 3e-4}, {0.3, 0.7}},
      {"far from the hint", patch.point(0.9, 0.1), {0.1, 0.9}},
  };
  int handed_back = 0;
  for (const auto& c : inversions) {
    SCOPED_TRACE(c.what);
    // The search may leave this empty even when it finds an answer, so it is tested before use and
    // such cases skip the comparison below.
    std::optional<Vec3> at;
    auto uv = tb::invert_for_normal(patch, c.point, c.hint, 1e-3, corner, at);
    EXPECT_EQ(uv, tb::invert_for_normal(patch, c.point, c.hint, 1e-3, corner));
    ASSERT_TRUE(uv);
    // Handed the surface point at the hint, the search starts from it: the same answer and the
    // same point handed back, bit for bit.
    std::optional<Vec3> from_hint;
    const std::optional<Vec3> at_hint_point = patch.point(c.hint.x, c.hint.y);
    EXPECT_EQ(tb::invert_for_normal(patch, c.point, c.hint, 1e-3, corner, from_hint, at_hint_point), uv);
    ASSERT_EQ(from_hint.has_value(), at.has_value());
    if (at) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(from_hint->x), std::bit_cast<std::uint64_t>(at->x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(from_hint->y), std::bit_cast<std::uint64_t>(at->y));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(from_hint->z), std::bit_cast<std::uint64_t>(at->z));
    }
    if (!at) continue;
    ++handed_back;
    EXPECT_TRUE(orvalinth_brep::solid::same_point(*at, patch.point(uv->x, uv->y)));
  }
  // Without this count the comparison of handed back points could pass by never running.
  EXPECT_GE(handed_back, 2);

  // The sphere's two poles fill the last two entries, while the patch further down, collapsed
  // along u = 0, fills the first.
  EXPECT_EQ(tb::poles_of(sphere).collapsed, (std::array<bool, 4>{false, false, true, true}));
  // With a half angle of zero the radius never shrinks, so there is no apex.
  EXPECT_FALSE(tb::poles_of(geo::Surface(geo::Cone{geo::Frame{}, 1.0, 0.0})).any());
  auto cone = tb::poles_of(geo::Surface(geo::Cone{geo::Frame{}, 1.0, pi / 4}));
  ASSERT_TRUE(cone.apex);
  EXPECT_NEAR(*cone.apex, -1.0, 1e-12);
  EXPECT_FALSE(tb::poles_of(patch).any());

  // A disc as a NURBS patch: the line u = 0 collapses to the centre.
  std::vector<Vec3> net;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) net.push_back(i == 0 ? Vec3{0, 0, 0} : Vec3{1, double(j), 0});
  geo::Surface fan(orvalinth::nurbs::surface::NurbsSurface::make(1, 1, 2, 2, net, std::nullopt, {0, 0, 1, 1}, {0, 0, 1, 1}));
  EXPECT_EQ(tb::poles_of(fan).collapsed, (std::array<bool, 4>{true, false, false, false}));

  std::vector<Vec2> pts{{0.3, 0.1}, {0.0, 0.9}, {0.6, 0.2}};
  // On the collapsed line u = 0 every v gives the same point, so the 0.9 is arbitrary. It is
  // replaced by 0.1, the v of the point before it, and not by the 0.2 of the point after.
  tb::take_free_parameter_from_neighbours(fan, pts);
  EXPECT_EQ(pts[1], (Vec2{0.0, 0.1}));
}

TEST(SurfaceHelpers, UnwrappedUnlessWinding) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  // The step from 3.0 to -3.1 is longer than half a turn, so the second point moves up by 2 pi to
  // about 3.18. The third then stays at 3.0 and the path closes without going round.
  auto moved = tb::unwrapped_unless_winding(cyl, {{3.0, 0}, {-3.1, 0}, {3.0, 0.1}});
  ASSERT_TRUE(moved);
  EXPECT_NEAR((*moved)[1].x, -3.1 + 2 * pi, 1e-12);
  std::vector<Vec2> around;
  // The remainder folds the angles into [-pi, pi], so the list jumps after pi. Unfolded, it ends 2
  // pi from its start: the path winds round the cylinder and no unwrapped form is given.
  for (int i = 0; i <= 8; ++i) around.push_back({std::remainder(2 * pi * i / 8, 2 * pi), 0});
  EXPECT_FALSE(tb::unwrapped_unless_winding(cyl, around));
}

}  // namespace
