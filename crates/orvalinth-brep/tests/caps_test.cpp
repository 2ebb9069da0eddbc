#include "orvalinth_brep/caps.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
namespace period = orvalinth_brep::period;
using orvalinth_brep::trimmed::SurfacePatch;
using orvalinth_brep::trimmed_brep::PolicyPatch;
using Ring = std::vector<Vec2>;

Ring rim(double v, int n, bool up, double u0 = -pi) {
  Ring r;
  for (int k = 0; k < n; ++k) r.push_back({u0 + (up ? 1 : -1) * k * 2 * pi / n, v});
  return r;
}

TEST(PinchIsoline, HemisphereCaps) {
  geo::Surface sphere(geo::Sphere{geo::Frame{}, 2.0});
  SurfacePatch patch(sphere);
  const struct {
    const char* name;
    bool up;
    bool reversed;
    double pole;
  } cases[] = {
      {"up, agreeing", true, false, pi / 2},
      {"up, reversed", true, true, -pi / 2},
      {"down, agreeing", false, false, -pi / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring r = rim(0, 16, c.up);
    const auto cap = period::pinch_isoline(patch, r, c.reversed);
    ASSERT_TRUE(cap);
    ASSERT_EQ(cap->size(), 17u);
    for (const Vec2& p : *cap) EXPECT_EQ(p.y, c.pole);
    // One full period against the rim's direction.
    const double us = r.front().x;
    EXPECT_DOUBLE_EQ(cap->front().x, c.up ? us + 2 * pi : us);
    EXPECT_DOUBLE_EQ(cap->back().x, c.up ? us : us + 2 * pi);
  }
  // Few rim points still give 9 cap points.
  const auto small = period::pinch_isoline(patch, rim(0.3, 5, true), false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 9u);
}

TEST(PinchIsoline, ConeApex) {
  // Radius 1 at v = 0 growing with tan(0.5); the apex at v = -1 / tan(0.5).
  geo::Surface cone(geo::Cone{geo::Frame{}, 1.0, 0.5});
  const double apex = -1 / std::tan(0.5);
  const Ring down = rim(1, 12, false);  // runs in -u: the material lies towards -v
  // The apex inside the range ahead: the scan finds it.
  PolicyPatch wide(std::pair{-5.0, 1.0}, cone, false);
  const auto scanned = period::pinch_isoline(wide, down, false);
  ASSERT_TRUE(scanned);
  EXPECT_NEAR(scanned->front().y, apex, 1e-9);
  // The apex beyond the nominal domain's bound: found by the doubling probes.
  SurfacePatch nominal(cone);
  const auto probed = period::pinch_isoline(nominal, down, false);
  ASSERT_TRUE(probed);
  EXPECT_NEAR(probed->front().y, apex, 1e-9);
}

TEST(PinchIsoline, Refusals) {
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  EXPECT_FALSE(period::pinch_isoline(SurfacePatch(cylinder), rim(0.5, 16, true), false));
  geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  Ring half{{0, 0}, {1, 0}, {2, 0}};  // travels less than half a period
  EXPECT_FALSE(period::pinch_isoline(SurfacePatch(sphere), half, false));
  EXPECT_FALSE(period::pinch_isoline(SurfacePatch(sphere), {}, false));
  geo::Surface plane(geo::Plane{});
  EXPECT_FALSE(period::pinch_isoline(SurfacePatch(plane), rim(0, 16, true), false));
}

TEST(Narrowest, Cases) {
  EXPECT_FALSE(period::narrowest([](double) { return NAN; }, 1.0));
  // A width growing from the first probe: the search runs on [0, scale / 32].
  const auto growing = period::narrowest([](double t) { return 1 + t; }, 10.0);
  ASSERT_TRUE(growing);
  EXPECT_GE(growing->first, 0);
  EXPECT_LE(growing->first, 10.0 / 32);
  EXPECT_NEAR(growing->first, 0, 1e-9);
  // A V-shaped width with its tip at 3.
  const auto tip = period::narrowest([](double t) { return std::abs(t - 3); }, 10.0);
  ASSERT_TRUE(tip);
  EXPECT_NEAR(tip->first, 3, 1e-9);
  // Never below the scale: no bracket, however the width runs.
  EXPECT_FALSE(period::narrowest([](double t) { return std::abs(t - 3); }, 1.0));
  // Always shrinking: no bracket.
  EXPECT_FALSE(period::narrowest([](double t) { return 1 / t; }, 1.0));
}

TEST(WholeSurfaceTrim, Cases) {
  const struct {
    const char* name;
    geo::Surface surface;
    bool whole;
  } cases[] = {
      {"torus", geo::Surface(geo::Torus{geo::Frame{}, 3, 1}), true},
      {"sphere", geo::Surface(geo::Sphere{geo::Frame{}, 1}), true},
      {"cylinder", geo::Surface(geo::Cylinder{geo::Frame{}, 1}), false},
      {"plane", geo::Surface(geo::Plane{}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ring = period::whole_surface_trim(SurfacePatch(c.surface));
    ASSERT_EQ(ring.has_value(), c.whole);
    if (!ring) continue;
    ASSERT_EQ(ring->size(), 128u);
    const auto [ur, vr] = c.surface.domain();
    EXPECT_EQ(ring->front(), (Vec2{ur.first, vr.first}));
    EXPECT_EQ((*ring)[32], (Vec2{ur.second, vr.first}));
    EXPECT_EQ((*ring)[64], (Vec2{ur.second, vr.second}));
    EXPECT_EQ((*ring)[96], (Vec2{ur.first, vr.second}));
    double area = 0;  // counter-clockwise
    for (std::size_t i = 0; i < ring->size(); ++i) area += (*ring)[i].cross((*ring)[(i + 1) % ring->size()]);
    EXPECT_GT(area, 0);
  }
}

TEST(HoleOntoOutersTurn, Cases) {
  const Ring outer{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Ring hole{{2.2, 0.5}, {2.4, 0.5}, {2.3, 0.6}};
  period::hole_onto_outers_turn(outer, hole, 0, 1.0);
  EXPECT_NEAR(hole[0].x, 0.2, 1e-12);
  EXPECT_NEAR(hole[2].x, 0.3, 1e-12);
  EXPECT_EQ(hole[0].y, 0.5);
  Ring along_v{{0.5, -3.5}, {0.6, -3.5}};
  period::hole_onto_outers_turn(outer, along_v, 1, 1.0);
  EXPECT_DOUBLE_EQ(along_v[0].y, 0.5);
  // A NaN coordinate makes the move not a number: the hole keeps its points.
  Ring broken{{2.2, 0.5}, {NAN, 0.5}};
  period::hole_onto_outers_turn(outer, broken, 0, 1.0);
  EXPECT_EQ(broken[0].x, 2.2);
  Ring untouched = hole;
  period::hole_onto_outers_turn(outer, untouched, 0, 0.0);
  EXPECT_EQ(untouched, hole);
}

}  // namespace
