#include "orvalinth_dravelmont/poles_bands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <variant>

#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::debug;

using std::numbers::pi;
using orvalinth_test::nan;

// The exact surface of a primitive's only curved face.
Surface poles_bands_curved_surface_of(const orvalinth_dravelmont::primitive::Built& body) {
  for (const auto& s : body->surfaces)
    if (s && !std::holds_alternative<geo::Plane>(*s)) return *s;
  ADD_FAILURE() << "no curved face";
  return geo::Plane{};
}

Surface cylinder_side() { return poles_bands_curved_surface_of(orvalinth_dravelmont::primitive::cylinder(1, 2)); }
Surface sphere_face() { return poles_bands_curved_surface_of(orvalinth_dravelmont::primitive::sphere(1)); }
Surface cone_side() { return poles_bands_curved_surface_of(orvalinth_dravelmont::primitive::cone(2, 2)); }
Surface torus_face() { return poles_bands_curved_surface_of(orvalinth_dravelmont::primitive::torus(3, 1)); }

// n points round the surface at across level `level` (v), along values start + k 2 pi / n.
std::vector<Vec3> poles_bands_circle_at(const Surface& s, double level, double start, int n = 24) {
  std::vector<Vec3> out;
  for (int k = 0; k < n; ++k) out.push_back(s.point(start + k * 2 * pi / n, level));
  return out;
}

TEST(WidestGap, MiddleOfTheWidestUncoveredInterval) {
  using Ranges = std::vector<std::pair<double, double>>;
  const struct {
    const char* name;
    Ranges ranges;
    double period, gap;
  } cases[] = {
      {"no ranges", {}, 2 * pi, pi},
      {"the wrap-round gap", {{1, 2}}, 10, 6.5},
      {"a range before zero is wrapped", {{-1, 1}, {4, 5}}, 10, 7},
      {"a range over the end is split", {{9, 12}}, 10, 5.5},
      {"ranges many periods away", {{31, 32}}, 10, 6.5},
      {"a tie keeps the earliest gap", {{0, 1}, {3, 4}, {6, 7}, {9, 10}}, 10, 2},
      {"overlapping ranges", {{1, 5}, {2, 3}, {6, 7}}, 10, 9},
      {"a range that is not a number covers nothing", {{nan, 2}, {1, 2}}, 10, 6.5},
      {"a period that is not positive", {{1, 2}}, 0, 0},
      {"a period that is not a number", {}, nan, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(widest_gap(c.ranges, c.period), c.gap, 1e-12);
  }
}

TEST(PoleBeyond, PolesOfSpheresAndConesNoneOnCylinders) {
  const Surface sphere = sphere_face(), cone = cone_side(), cylinder = cylinder_side(), torus = torus_face();
  auto map_of = [](const Surface& s) -> ParamMap { return [&s](double a, double c) { return s.point(a, c); }; };
  const auto up = pole_beyond(map_of(sphere), 2 * pi, 0, 1);
  ASSERT_TRUE(up);
  EXPECT_NEAR(*up, pi / 2, 1e-12);
  const auto down = pole_beyond(map_of(sphere), 2 * pi, 0.3, -1);
  ASSERT_TRUE(down);
  EXPECT_NEAR(*down, -pi / 2, 1e-12);
  // The cone's apex lies at the height of the primitive: its radius there is 0.
  const auto apex = pole_beyond(map_of(cone), 2 * pi, 0.5, 1);
  ASSERT_TRUE(apex);
  EXPECT_NEAR(cone.point(0, *apex).distance(cone.point(pi, *apex)), 0, 1e-9);
  EXPECT_FALSE(pole_beyond(map_of(cylinder), 2 * pi, 0.5, 1));
  EXPECT_FALSE(pole_beyond(map_of(cylinder), 2 * pi, 0.5, -1));
  EXPECT_FALSE(pole_beyond(map_of(torus), 2 * pi, 0.5, 1));
  // A chord without length gives nothing to follow.
  EXPECT_FALSE(pole_beyond([](double, double) { return Vec3{1, 2, 3}; }, 2 * pi, 0, 1));
}

TEST(WhiskerRing, SixPointsAndMarksNearThePole) {
  const Surface sphere = sphere_face();
  std::vector<PoleMark> marks;
  const double pole = -pi / 2, level = pole + 5e-7 * (0.4 - pole);
  const auto ring = whisker_ring(sphere, false, 1.0, 2 * pi, pole, level, marks);
  ASSERT_EQ(ring.size(), 6u);
  ASSERT_EQ(marks.size(), 6u);
  const Vec3 south = sphere.point(0, pole);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ring[k], sphere.point(1.0 + k * pi / 3, level));
    EXPECT_EQ(marks[k].ring_point, ring[k]);
    EXPECT_EQ(marks[k].pole_level, pole);
    // About min(1e-4 x the ring's distance, 6.25e-8) from the pole, and nearer than the ring.
    const double d = ring[k].distance(south);
    EXPECT_NEAR(marks[k].pole_point.distance(south), std::fmin(1e-4 * d, 6.25e-8), 1e-12);
  }
  // Transposed: u is the level. A ring at the pole level itself gives no marks.
  std::vector<PoleMark> none;
  const auto flat = whisker_ring(sphere, true, 0.0, pi, 0.2, 0.2, none);
  EXPECT_EQ(flat.size(), 6u);
  EXPECT_EQ(flat[1], sphere.point(0.2, pi / 6));
  const auto at_pole = whisker_ring(sphere, false, 0.0, 2 * pi, pi / 2, pi / 2, none);
  EXPECT_EQ(at_pole.size(), 6u);
  EXPECT_TRUE(none.empty());
}

TEST(SeamOf, SegmentsBetweenFlaggedNeighbours) {
  const geo::Curve line = geo::Line{{0, 0, 0}, {0, 0, 1}};
  const std::vector<Vec3> p{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
  const struct {
    const char* name;
    std::vector<bool> flags;
    bool with_curve;
    std::vector<std::pair<Vec3, Vec3>> segments;  // empty: no seam
  } cases[] = {
      {"on, off, on, on", {true, false, true, true}, true, {{p[2], p[3]}}},
      {"on, off, on, off", {true, false, true, false}, true, {}},
      {"no wrap from the last point to the first", {true, false, false, true}, true, {}},
      {"all on", {true, true, true, true}, true, {{p[0], p[1]}, {p[1], p[2]}, {p[2], p[3]}}},
      {"no curve", {true, true, true, true}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Vec3, bool>> points;
    for (std::size_t i = 0; i < p.size(); ++i) points.emplace_back(p[i], c.flags[i]);
    std::vector<Seam> seams;
    seam_of(c.with_curve ? std::optional<geo::Curve>(line) : std::nullopt, points, seams);
    if (c.segments.empty()) {
      EXPECT_TRUE(seams.empty());
      continue;
    }
    ASSERT_EQ(seams.size(), 1u);
    EXPECT_EQ(seams[0].segments, c.segments);
  }
}

TEST(SnapPoles, ReplacesMarkedPointsBitForBit) {
  const Vec3 a{1, 0, 0}, b{0, 1, 0}, c{0, 0, 1};
  const Vec3 pole{0, 0, -1}, other{0, 0, -2};
  std::vector<NestedFace> faces{{{a, b, c}, {{c, a, Vec3{-0.0, 1, 0}}}}};
  std::vector<Seam> seams{{geo::Line{a, b}, {{a, b}, {c, a}}}};
  // A later mark for the same point wins; (0, 1, 0) is not (-0, 1, 0).
  const std::vector<PoleMark> marks{{a, other, 0}, {a, pole, 0}, {b, pole, 0}};
  auto [snapped, snapped_seams] = snap_poles(faces, seams, marks);
  ASSERT_EQ(snapped.size(), 1u);
  EXPECT_EQ(snapped[0].outer, (std::vector<Vec3>{pole, pole, c}));
  EXPECT_EQ(snapped[0].holes[0], (std::vector<Vec3>{c, pole, Vec3{-0.0, 1, 0}}));
  EXPECT_TRUE(std::signbit(snapped[0].holes[0][2].x));
  EXPECT_EQ(snapped_seams[0].segments, (std::vector<std::pair<Vec3, Vec3>>{{pole, pole}, {c, pole}}));
  auto [unchanged, unchanged_seams] = snap_poles(faces, seams, {});
  EXPECT_EQ(unchanged[0].outer, faces[0].outer);
}

// Every point of every output ring lies on the surface.
void expect_on_surface(const Surface& s, const std::vector<std::vector<Vec3>>& rings) {
  for (const auto& ring : rings)
    for (const Vec3& p : ring) {
      const auto on = nearest_on(s, p);
      ASSERT_TRUE(on);
      EXPECT_NEAR(on->distance(p), 0, 1e-9) << debug(p);
    }
}

TEST(BandLoopsAlong, CylinderEndCirclesJoinAlongOneSeam) {
  const Surface cyl = cylinder_side();
  // No kept ring: the seam runs at u = pi, where both circles have a point.
  const auto bottom = poles_bands_circle_at(cyl, 0, pi), top = poles_bands_circle_at(cyl, 2, pi);
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  std::vector<SeamCrossing> crossings;
  const auto out = band_loops_along(cyl, {bottom, top}, 0, false, Vec2{0.3, 1.0}, 2 * pi, 1, seams, marks, &crossings);
  ASSERT_EQ(out.size(), 1u);
  const auto& loop = out[0];
  ASSERT_EQ(loop.size(), 50u);
  // Bottom once round from its seam point, then the top from its seam point the other way round.
  EXPECT_EQ(loop[0], bottom[0]);
  EXPECT_EQ(loop[1], bottom[1]);
  EXPECT_EQ(loop[24], bottom[0]);
  EXPECT_EQ(loop[25], top[0]);
  EXPECT_EQ(loop[26], top[23]);
  EXPECT_EQ(loop[49], top[0]);
  EXPECT_TRUE(marks.empty());
  EXPECT_TRUE(crossings.empty());  // both circles have a point on the seam
  ASSERT_EQ(seams.size(), 1u);
  EXPECT_EQ(seams[0].segments, (std::vector<std::pair<Vec3, Vec3>>{{bottom[0], top[0]}}));
  const auto* line = std::get_if<geo::Line>(&seams[0].curve);
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->start.distance(bottom[0]), 0, 1e-12);
  EXPECT_NEAR(line->end.distance(top[0]), 0, 1e-12);
  expect_on_surface(cyl, out);

  // The top circle turned by half a step: no point of it lies on the seam, so no seam edge; the
  // loop is still made, and each circle reports where its polyline crosses the seam.
  const auto turned = poles_bands_circle_at(cyl, 2, pi + pi / 24);
  seams.clear();
  crossings.clear();
  const auto shifted =
      band_loops_along(cyl, {bottom, turned}, 0, false, Vec2{0.3, 1.0}, 2 * pi, 1, seams, marks, &crossings);
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0].size(), 50u);
  EXPECT_TRUE(seams.empty());
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_NEAR(crossings[0].v, 2, 1e-12);
  EXPECT_EQ(crossings[0].direction, 0u);
  EXPECT_NEAR(std::fabs(std::remainder(crossings[0].u - pi, 2 * pi)), 0, 1e-12);
  // The crossed segment's ends lie half a step either side of the seam.
  const Vec3 on_seam = cyl.point(pi, 2);
  EXPECT_NEAR(crossings[0].before.distance(on_seam), crossings[0].after.distance(on_seam), 1e-12);
  EXPECT_NEAR(crossings[0].before.distance(crossings[0].after), turned[0].distance(turned[1]), 1e-12);
}

TEST(BandLoopsAlong, KeptRingsComeFirstAndMoveTheSeam) {
  const Surface cyl = cylinder_side();
  // A small square hole round u = pi keeps the seam away from it: the widest gap is opposite.
  std::vector<Vec3> hole;
  for (const auto& [u, v] :
       std::vector<std::pair<double, double>>{{pi - 0.2, 0.8}, {pi + 0.2, 0.8}, {pi + 0.2, 1.2}, {pi - 0.2, 1.2}})
    hole.push_back(cyl.point(u, v));
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  const auto out = band_loops_along(cyl, {poles_bands_circle_at(cyl, 0, 0), hole, poles_bands_circle_at(cyl, 2, 0)}, 0, false, Vec2{0, 0.5},
                                    2 * pi, 1, seams, marks, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], hole);
  ASSERT_EQ(seams.size(), 1u);
  // The seam runs at u = 0, clear of the hole.
  const auto& [s0, s1] = seams[0].segments.at(0);
  EXPECT_NEAR(s0.distance(cyl.point(0, 0)), 0, 1e-12);
  EXPECT_NEAR(s1.distance(cyl.point(0, 2)), 0, 1e-12);
}

TEST(BandLoopsAlong, SphereParallelCappedAtThePoleOnTheInsideSide) {
  const Surface sphere = sphere_face();
  const auto parallel = poles_bands_circle_at(sphere, 0.5, pi);
  const struct {
    const char* name;
    double inside_v;
    double pole_z;
  } cases[] = {{"inside below: cap round the south pole", -0.4, -1},
               {"inside above: cap round the north pole", 1.2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seam> seams;
    std::vector<PoleMark> marks;
    const auto out =
        band_loops_along(sphere, {parallel}, 0, false, Vec2{0.1, c.inside_v}, 2 * pi, pi, seams, marks, nullptr);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(marks.size(), 6u);
    // One whisker ring (7 points with the repeat) and the parallel (25).
    ASSERT_EQ(out[0].size(), 32u);
    for (const PoleMark& m : marks) {
      EXPECT_NEAR(m.pole_point.z, c.pole_z, 1e-12);
      EXPECT_NEAR(m.pole_level, c.pole_z * pi / 2, 1e-9);
    }
    expect_on_surface(sphere, out);
    // The seam is a meridian from the pole to the parallel.
    ASSERT_EQ(seams.size(), 1u);
    ASSERT_EQ(seams[0].segments.size(), 1u);
    const auto* meridian = std::get_if<geo::Circle>(&seams[0].curve);
    ASSERT_TRUE(meridian);
    EXPECT_NEAR(meridian->radius, 1, 1e-12);
    const auto& [from, to] = seams[0].segments[0];
    const Vec3& whisker_end = c.pole_z < 0 ? from : to;
    EXPECT_NEAR(whisker_end.z, c.pole_z, 1e-9);
    EXPECT_EQ(c.pole_z < 0 ? to : from, parallel[0]);
    // After snapping, the whisker points sit a hair from the pole.
    auto [faces, snapped] = snap_poles({NestedFace{out[0], {}}}, seams, marks);
    for (const Vec3& p : faces[0].outer) {
      if (std::fabs(p.z) > 0.99) {
        EXPECT_LE(p.distance({0, 0, c.pole_z}), 1e-7);
      }
    }
  }
}

TEST(BandLoopsAlong, CapsCloseTheEndRegionsAnEvenNumberOfBandsFromTheInsidePoint) {
  // Parallels cut the sphere into regions that are kept and dropped in turn, the inside point's
  // region kept. Which pole gets a cap, and how many loops come out:
  const Surface sphere = sphere_face();
  const struct {
    const char* name;
    std::vector<double> levels;
    double inside_v;
    double pole_z;
    std::size_t loops;
  } cases[] = {
      // Three parallels, the inside point between the lowest two: the region above the highest is
      // two bands away and kept, the region below the lowest one band away and dropped.
      {"one band below, two above", {-0.6, 0.0, 0.6}, -0.3, 1, 2},
      {"two bands below, one above", {-0.6, 0.0, 0.6}, 0.3, -1, 2},
      {"all three below", {-0.6, 0.0, 0.6}, 1.0, 1, 2},
      {"all three above", {-0.6, 0.0, 0.6}, -1.0, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Vec3>> rings;
    for (double level : c.levels) rings.push_back(poles_bands_circle_at(sphere, level, pi));
    std::vector<Seam> seams;
    std::vector<PoleMark> marks;
    const auto out =
        band_loops_along(sphere, rings, 0, false, Vec2{0.1, c.inside_v}, 2 * pi, pi, seams, marks, nullptr);
    EXPECT_EQ(out.size(), c.loops);
    EXPECT_EQ(seams.size(), c.loops);
    ASSERT_EQ(marks.size(), 6u);
    for (const PoleMark& m : marks) EXPECT_NEAR(m.pole_point.z, c.pole_z, 1e-12);
  }
}

TEST(BandLoopsAlong, TorusBandsJoinedRoundTheTubeThroughTheInsidePoint) {
  const Surface torus = torus_face();
  const auto low = poles_bands_circle_at(torus, -0.5, pi), high = poles_bands_circle_at(torus, 0.5, pi);
  const struct {
    const char* name;
    double inside_v;
  } cases[] = {{"inside on the outer equator", 0.0}, {"inside on the inner equator", pi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seam> seams;
    std::vector<PoleMark> marks;
    const auto out =
        band_loops_along(torus, {low, high}, 0, true, Vec2{0.2, c.inside_v}, 2 * pi, 2 * pi, seams, marks, nullptr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(marks.empty());  // a torus has no pole
    expect_on_surface(torus, out);
    // The connecting points run along u = pi from one band to the other through the inside point's
    // v: one of them lies within a step (at most 2 pi / 48) of it.
    double nearest = std::numeric_limits<double>::infinity();
    for (const Vec3& p : out[0]) nearest = std::fmin(nearest, p.distance(torus.point(pi, c.inside_v)));
    EXPECT_LE(nearest, 2 * pi / 48 + 1e-9);
    ASSERT_EQ(seams.size(), 1u);
    EXPECT_GE(seams[0].segments.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<geo::Circle>(seams[0].curve));
  }
}

TEST(BandLoopsAlong, ConeBandCappedAtTheApex) {
  const Surface cone = cone_side();
  // The cone's base circle at v = 0 and the inside point above it: the region up to the apex.
  const auto base = poles_bands_circle_at(cone, 0, pi);
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  const auto out = band_loops_along(cone, {base}, 0, false, Vec2{0.0, 1.0}, 2 * pi, 1, seams, marks, nullptr);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(marks.size(), 6u);
  const Vec3 apex = cone.point(0, marks[0].pole_level);
  EXPECT_NEAR(apex.distance(cone.point(pi, marks[0].pole_level)), 0, 1e-9);
  for (const PoleMark& m : marks) EXPECT_LE(m.pole_point.distance(apex), 1e-7);
  ASSERT_EQ(seams.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<geo::Line>(seams[0].curve));
}

TEST(BandLoopsAlong, RingsThatDoNotRunRoundAreLeftAlone) {
  const Surface cyl = cylinder_side();
  std::vector<Vec3> patch{cyl.point(0, 0.5), cyl.point(0.5, 0.5), cyl.point(0.5, 1), cyl.point(0, 1)};
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  // A cylinder band with no partner and no inside point stays a ring as it is.
  const auto band = poles_bands_circle_at(cyl, 1.5, 0);
  const auto out = band_loops_along(cyl, {patch, band}, 0, false, std::nullopt, 2 * pi, 1, seams, marks, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], patch);
  EXPECT_EQ(out[1], band);
  EXPECT_TRUE(seams.empty());
  EXPECT_TRUE(marks.empty());
}

}  // namespace

namespace {

TEST(BandLoopsAlong, DegenerateRingsNeitherCrashNorHang) {
  const Surface sphere = sphere_face();
  using orvalinth_test::inf;
  std::vector<std::vector<Vec3>> rings{{},
                                       {Vec3{0, 0, 1}},
                                       {Vec3{nan, 0, 0}, Vec3{0, nan, 0}, Vec3{0, 0, nan}},
                                       {Vec3{inf, 0, 0}, Vec3{0, -inf, 0}, Vec3{0, 0, 1}},
                                       poles_bands_circle_at(sphere, 0.2, 0)};
  for (const std::optional<Vec2> inside :
       {std::optional<Vec2>{}, std::optional<Vec2>{Vec2{0, -0.5}}, std::optional<Vec2>{Vec2{nan, nan}}}) {
    std::vector<Seam> seams;
    std::vector<PoleMark> marks;
    std::vector<SeamCrossing> crossings;
    const auto out = band_loops_along(sphere, rings, 0, false, inside, 2 * pi, pi, seams, marks, &crossings);
    // The degenerate rings come back as they were, before any band loop.
    ASSERT_GE(out.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].size(), rings[i].size());
  }
  // Periods that are not numbers or not positive give no seam position but still no fault.
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  EXPECT_NO_THROW(band_loops_along(sphere, rings, 0, false, Vec2{0, 0}, nan, 0, seams, marks, nullptr));
  EXPECT_FALSE(pole_beyond([&](double a, double c) { return sphere.point(a, c); }, 2 * pi, nan, 1));
}

}  // namespace
