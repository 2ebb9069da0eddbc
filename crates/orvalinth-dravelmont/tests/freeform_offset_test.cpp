// Offsets of free-form walls: fitted bicubics that follow the true offset within a quarter of the
// tolerance, run on past free edges but not past poles or seams, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_test/near.hpp"

namespace freeform_offset_test {

namespace shell = orvalinth_dravelmont::shell;
using orvalinth::math::Vec3;
using orvalinth::nurbs::surface::NurbsSurface;

const std::vector<double> bezier_knots{0, 0, 0, 0, 1, 1, 1, 1};

// A flat bicubic patch over [0, 3] x [0, 3] in z = 0; u runs along x, v along y (normal +z).
NurbsSurface flat_patch() {
  std::vector<Vec3> net;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) net.push_back({double(i), double(j), 0});
  return NurbsSurface::make(3, 3, 4, 4, std::move(net), std::nullopt, bezier_knots, bezier_knots);
}

// The exact cylinder x^2 + z^2 = r^2 between y = 0 and 4: u around (a rational quadratic, a
// quarter when `quarter`, else the whole circle in four arcs), v along y. Its normal points away
// from the axis.
NurbsSurface round_patch(double r, bool quarter) {
  const double w = std::numbers::sqrt2 / 2;
  std::vector<Vec3> ring;
  std::vector<double> ring_weights, knots_u;
  if (quarter) {
    ring = {{r, 0, 0}, {r, 0, r}, {0, 0, r}};
    ring_weights = {1, w, 1};
    knots_u = {0, 0, 0, 1, 1, 1};
  } else {
    ring = {{r, 0, 0}, {r, 0, r}, {0, 0, r}, {-r, 0, r}, {-r, 0, 0}, {-r, 0, -r}, {0, 0, -r}, {r, 0, -r}, {r, 0, 0}};
    ring_weights = {1, w, 1, w, 1, w, 1, w, 1};
    knots_u = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  }
  std::vector<Vec3> net;
  std::vector<double> weights;
  for (std::size_t i = 0; i < ring.size(); ++i)
    for (double y : {0.0, 4.0}) {
      net.push_back(ring[i] + Vec3{0, y, 0});
      weights.push_back(ring_weights[i]);
    }
  auto s = NurbsSurface::make(2, 1, ring.size(), 2, std::move(net), std::move(weights), std::move(knots_u),
                              {0, 0, 1, 1});
  // The normal must leave the axis for the radii asked below.
  const Vec3 p = s.point(0.3, 0.5);
  if (s.normal(0.3, 0.5).dot(Vec3{p.x, 0, p.z}) < 0) {
    for (std::size_t i = 0; i < ring.size(); ++i) std::swap(s.points[2 * i], s.points[2 * i + 1]);
  }
  return s;
}

double axis_distance(const Vec3& p) { return std::hypot(p.x, p.z); }

TEST(FreeformOffset, AFlatPatchMovesAlongItsNormalAndRunsOnTwoPercent) {
  const auto made = shell::offset_nurbs(flat_patch(), 0.5, 1e-3);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->degree_u, 3u);
  EXPECT_EQ(made->degree_v, 3u);
  for (double w : made->weights) EXPECT_EQ(w, 1.0);
  EXPECT_DOUBLE_EQ(made->domain_u().first, -0.02);
  EXPECT_DOUBLE_EQ(made->domain_u().second, 1.02);
  EXPECT_DOUBLE_EQ(made->domain_v().first, -0.02);
  EXPECT_DOUBLE_EQ(made->domain_v().second, 1.02);
  orvalinth_test::expect_within(made->point(0.5, 0.25), {1.5, 0.75, 0.5}, 1e-9);
  // Past the border the plane runs on.
  orvalinth_test::expect_within(made->point(-0.02, 1.02), {-0.06, 3.06, 0.5}, 1e-9);
}

TEST(FreeformOffset, ARoundWallFollowsTheTrueOffsetWithinAQuarterOfTheTolerance) {
  struct Case {
    const char* name;
    bool quarter;
    double d, tolerance;
  };
  const Case cases[] = {
      {"quarter outwards", true, 0.5, 1e-3},
      {"quarter inwards", true, -1.5, 1e-3},
      {"quarter, fine", true, 0.25, 1e-6},
      {"whole ring outwards", false, 1, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NurbsSurface wall = round_patch(2, c.quarter);
    const auto made = shell::offset_nurbs(wall, c.d, c.tolerance);
    ASSERT_TRUE(made) << made.error().text();
    double worst = 0;
    for (int i = 0; i <= 40; ++i)
      for (int j = 0; j <= 10; ++j) {
        const double u = i / 40.0, v = j / 10.0;
        const Vec3 exact = wall.point(u, v) + wall.normal(u, v) * c.d;
        worst = std::max(worst, made->point(u, v).distance(exact));
        EXPECT_NEAR(axis_distance(made->point(u, v)), 2 + c.d, 0.25 * c.tolerance);
      }
    EXPECT_LE(worst, 0.25 * c.tolerance);
    // The open ends along the axis run on; the ring's ends do so only where they are free.
    EXPECT_DOUBLE_EQ(made->domain_v().first, -0.02);
    EXPECT_DOUBLE_EQ(made->domain_v().second, 1.02);
    EXPECT_DOUBLE_EQ(made->domain_u().first, c.quarter ? -0.02 : 0.0);
  }
}

TEST(FreeformOffset, AClosedRingKeepsItsSeamClosed) {
  const auto made = shell::offset_nurbs(round_patch(2, false), 1, 1e-3);
  ASSERT_TRUE(made) << made.error().text();
  for (double v : {0.0, 0.3, 1.0}) {
    orvalinth_test::expect_within(made->point(0, v), made->point(1, v), 2.5e-4);
    EXPECT_NEAR(axis_distance(made->point(0, v)), 3, 2.5e-4);
  }
}

TEST(FreeformOffset, APoleStaysOnePointAndDoesNotRunOn) {
  // A bicubic cap whose u = 0 edge is its apex, flat there (a pointed apex has no one offset point).
  std::vector<Vec3> net;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double a = j * std::numbers::pi / 6, r = i;
      net.push_back({r * std::cos(a), r * std::sin(a), 2 - 0.1 * i * (i - 1)});
    }
  const NurbsSurface cap = NurbsSurface::make(3, 3, 4, 4, std::move(net), std::nullopt, bezier_knots, bezier_knots);
  const double d = 0.1;
  const auto made = shell::offset_nurbs(cap, d, 1e-3);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_DOUBLE_EQ(made->domain_u().first, 0.0);
  EXPECT_DOUBLE_EQ(made->domain_u().second, 1.02);
  EXPECT_DOUBLE_EQ(made->domain_v().first, -0.02);
  const Vec3 apex = made->point(0, 0);
  for (double v : {-0.02, 0.25, 0.5, 1.0, 1.02}) orvalinth_test::expect_within(made->point(0, v), apex, 1e-12);
  for (double u : {0.25, 0.5, 1.0})
    for (double v : {0.0, 0.5, 1.0})
      orvalinth_test::expect_within(made->point(u, v), cap.point(u, v) + cap.normal(u, v) * d, 2.5e-4);
}

TEST(FreeformOffset, Refusals) {
  NurbsSurface empty = flat_patch();
  empty.knots_u = {0, 0, 0, 0, 0, 0, 0, 0};
  // A single bicubic patch whose net zigzags: no fit of at most 400 samples meets 1e-13.
  NurbsSurface rough = flat_patch();
  for (std::size_t k = 0; k < rough.points.size(); ++k) rough.points[k].z = (k % 2 ? 1 : -1) * 0.5;
  struct Case {
    const char* name;
    NurbsSurface surface;
    double d, tolerance;
    std::string text;
  };
  const Case cases[] = {
      {"empty domain", empty, 1, 1e-3, "a free-form wall has no area to offset"},
      {"towards the axis past it", round_patch(2, true), -3, 1e-3, "too thick: a free-form wall's offset folds over"},
      {"too fine", rough, 0.1, 1e-13, "a free-form wall's offset cannot be matched within the tolerance"},
  };
  for (const Case& c : cases) {
    const auto made = shell::offset_nurbs(c.surface, c.d, c.tolerance);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().text(), c.text) << c.name;
    EXPECT_EQ(made.error().kind(), orvalinth_dravelmont::BuildError::Kind::shell) << c.name;
  }
  // Through the face offsets a fold is a collapse, the others errors.
  const auto folded = shell::try_offset(orvalinth::nurbs::geometry::Surface(round_patch(2, true)), -3, 1e-3);
  ASSERT_TRUE(std::holds_alternative<shell::Collapse>(folded));
  EXPECT_EQ(std::get<shell::Collapse>(folded).message, "too thick: a free-form wall's offset folds over");
  const auto none = shell::try_offset(orvalinth::nurbs::geometry::Surface(empty), 1, 1e-3);
  EXPECT_TRUE(std::holds_alternative<orvalinth_dravelmont::BuildError>(none));
}

}  // namespace freeform_offset_test
