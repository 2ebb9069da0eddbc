#include "orvalinth_dravelmont/region.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using geo::Frame;

const geo::Surface plane = geo::Plane{Frame{}};
constexpr double region_tol = 0.01;  // reach 0.02, fine 1e-5

// The square [0, 2] x [0, 2] at z = 0 in two triangles wound with the plane's normal.
std::vector<Triangle> square() { return {{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}}, {{{0, 0, 0}, {2, 2, 0}, {0, 2, 0}}}}; }

Region region_of(std::vector<Triangle> triangles, double cell = 0.08, const geo::Surface& surface = plane) {
  return Region::build({FaceTag{0, 3}}, surface, std::move(triangles), region_tol, 0, cell);
}

TEST(Region, BuildKeepsScalarsAndSense) {
  const Region r = region_of(square());
  EXPECT_DOUBLE_EQ(r.reach, 0.02);
  EXPECT_DOUBLE_EQ(r.fine, 1e-5);
  EXPECT_EQ(r.sense, 1.0);
  EXPECT_EQ(r.boundary.size(), 4u);  // the diagonal is shared
  EXPECT_EQ(r.boundary_corners.size(), 4u);
  EXPECT_TRUE(r.side_planes.empty());
  // Wound against the normal; a degenerate first triangle leaves the decision to the next one.
  std::vector<Triangle> against{{{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}}, {{{0, 0, 0}, {0, 2, 0}, {2, 2, 0}}}};
  EXPECT_EQ(region_of(against).sense, -1.0);
  EXPECT_EQ(region_of({{{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}}}).sense, 1.0);
}

TEST(Region, BoxTestAndBand) {
  // A reach of 0.5, so that the grown box's side 2.5 is exact.
  const Region wide = Region::build({FaceTag{0, 3}}, plane, square(), 0.25, 0, 1);
  EXPECT_TRUE(wide.within_band({2.5, 1, 0}));  // exactly on the grown box
  EXPECT_FALSE(wide.within_band({std::nextafter(2.5, 3.0), 1, 0}));
  const Region r = region_of(square());
  EXPECT_TRUE(r.within_band({1, 1, 0.019}));
  EXPECT_FALSE(r.within_band({1, 1, 0.021}));
  const Region empty = region_of({});
  EXPECT_FALSE(empty.within_band({0, 0, 0}));
  EXPECT_FALSE(empty.foot({0, 0, 0}));
  EXPECT_FALSE(empty.contains_with({0, 0, 0}, {0, 0, 1}));
}

TEST(Region, NeighbourCellsOnly) {
  // Cells of 0.01, smaller than the reach: a triangle in cell 0 is seen from cell 1 but not from
  // cell 2, though both points lie within the reach.
  const Region r = region_of({{{{0, 0, 0}, {0.005, 0, 0}, {0, 0.005, 0}}}}, 0.01);
  EXPECT_TRUE(r.within_band({0.015, 0.001, 0}));
  EXPECT_FALSE(r.within_band({0.024, 0.001, 0}));
}

TEST(Region, FootIsOnTheExactSurface) {
  // A chord of the cylinder of radius 1: a point on the chord has its foot on the cylinder.
  const geo::Surface cyl = geo::Cylinder{Frame{}, 1};
  const Vec3 a = cyl.point(0, 0), b = cyl.point(0.1, 0), c = cyl.point(0.1, 1), d = cyl.point(0, 1);
  const Region r = Region::build({FaceTag{1, 0}}, cyl, {{{a, b, c}}, {{a, c, d}}}, 0.01, 0.0, 0.08);
  const Vec3 mid = (a + c) / 2.0;  // 1.25e-3 inside the cylinder
  const auto foot = r.foot(mid);
  ASSERT_TRUE(foot);
  EXPECT_NEAR(std::hypot(foot->point.x, foot->point.y), 1, 1e-12);
  EXPECT_NEAR(foot->point.z, 0.5, 1e-12);
  EXPECT_FALSE(r.foot(mid * 0.9));  // far from the face
}

TEST(Region, BoundaryEdgesByBitIdentity) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{1, 1, 0}, e{0, -1, 0};
  // Three triangles on one edge: it is not boundary.
  const Region three = region_of({{{a, b, c}}, {{b, a, e}}, {{a, b, d}}});
  EXPECT_FALSE(three.boundary.contains(edge_key(a, b)));
  // Corners that differ in the last bit share no edge.
  const Vec3 b2{std::nextafter(1.0, 2.0), 0, 0};
  const Region split = region_of({{{a, b, c}}, {{b2, a, e}}});
  EXPECT_TRUE(split.boundary.contains(edge_key(a, b)));
  EXPECT_TRUE(split.boundary.contains(edge_key(a, b2)));
  EXPECT_EQ(split.boundary.size(), 6u);
}

TEST(Region, ContainmentByNearestFeature) {
  const Region r = region_of(square());
  // A fan round the centre: its corner there is no boundary corner.
  const Vec3 m{1, 1, 0};
  const Region fan = region_of({{{{0, 0, 0}, {2, 0, 0}, m}}, {{{2, 0, 0}, {2, 2, 0}, m}}, {{{2, 2, 0}, {0, 2, 0}, m}},
                                {{{0, 2, 0}, {0, 0, 0}, m}}});
  const Vec3 zero{0, 0, 0}, up{0, 0, 1}, along_x{1, 0, 0};
  const struct {
    const char* name;
    const Region* region;
    Vec3 p, n;
    bool inside;
  } cases[] = {
      {"interior, above", &r, {0.5, 1.5, 0.1}, up, true},
      {"shared edge", &r, {1.5, 1.5, 0.01}, up, true},
      {"beyond an edge within fine", &r, {2 + 0.9e-5, 0.7, 0}, up, true},
      {"beyond an edge past fine", &r, {2 + 1.1e-5, 0.7, 0}, up, false},
      {"far beyond an edge", &r, {30, 0.7, 0}, zero, false},
      {"beyond an edge along the normal", &r, {2.001, 0.7, 0}, along_x, true},
      {"beyond an edge, plain 3-D test", &r, {2.001, 0.7, 0}, zero, false},
      {"outside a corner", &r, {2.5, 2.5, 0}, up, false},
      {"above a corner", &r, {2, 2, 0.1}, up, true},
      {"above an inner corner", &fan, {1, 1, 0.1}, up, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.region->contains_with(c.p, c.n), c.inside);
  }
}

// The cells of the triangle's box, from floor(corner / cell).
std::pair<GridCell, GridCell> cell_box(const Triangle& t, double cell) {
  GridCell lo = cell_of(t[0], cell), hi = lo;
  for (const Vec3& p : t) {
    const GridCell c = cell_of(p, cell);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  return {lo, hi};
}

// near() as a grid filing every triangle in every cell of its box would give it.
std::vector<std::size_t> near_by_full_grid(const std::vector<Triangle>& triangles, double cell, const Vec3& p) {
  const GridCell c = cell_of(p, cell);
  std::vector<std::size_t> out;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        for (std::size_t i = 0; i < triangles.size(); ++i) {
          const auto [lo, hi] = cell_box(triangles[i], cell);
          const GridCell at{c[0] + dx, c[1] + dy, c[2] + dz};
          bool in = true;
          for (int k = 0; k < 3; ++k) in = in && lo[k] <= at[k] && at[k] <= hi[k];
          if (in) out.push_back(i);
        }
  return out;
}

TEST(Region, TallStripsStayOutOfTheGrid) {
  // A cylinder's side meshes into full-height strips: at cell 8e-3 one strip 70 tall would fill
  // 8,750 cells per column. Strips go to the wide list; answers are those of a full grid.
  std::vector<Triangle> tris;
  for (int k = 0; k < 8; ++k) {
    const double x0 = 0.01 * k, x1 = x0 + 0.01;
    tris.push_back({{{x0, 0, 0}, {x1, 0, 0}, {x1, 0, 70}}});
    tris.push_back({{{x0, 0, 0}, {x1, 0, 70}, {x0, 0, 70}}});
  }
  tris.push_back({{{0.02, 0, 35}, {0.025, 0, 35}, {0.02, 0.005, 35}}});  // a small one among them
  const double cell = 0.008;
  const Region r = region_of(tris, cell);
  EXPECT_EQ(r.wide.size(), 16u);
  std::size_t filed = 0;
  for (const auto& [at, list] : r.grid) filed += list.size();
  EXPECT_LE(filed, Region::most_cells);
  for (const Vec3& p : {Vec3{0.021, 0.001, 35.001}, Vec3{0.05, 0, 0}, Vec3{0.085, -0.004, 69.999}, Vec3{1, 1, 1}}) {
    SCOPED_TRACE(orvalinth::math::debug(p));
    EXPECT_EQ(r.near(p), near_by_full_grid(tris, cell, p));
  }
  EXPECT_TRUE(r.within_band({0.03, 0.015, 20}));
  EXPECT_FALSE(r.within_band({0.03, 0.025, 20}));
  EXPECT_TRUE(r.contains_with({0.03, 0.01, 20}, {0, 1, 0}));
  EXPECT_FALSE(r.contains_with({0.03, 0, 70.005}, {0, 1, 0}));
}

TEST(Region, ManyWideTrianglesAreFoundAsByAFullGrid) {
  // A cylinder wall of 2 x 120 full-height strips at a fine cell, long diagonal slivers of
  // several sizes, crossing negative and positive cells, and one triangle spanning every cell:
  // past a few dozen wide triangles queries read them through coarse cells, and every query still
  // lists what a full grid lists, in the same order.
  std::vector<Triangle> tris;
  const double r = 1.7, h = 2.0;
  for (int k = 0; k < 120; ++k) {
    const double a0 = 2 * M_PI * k / 120, a1 = 2 * M_PI * (k + 1) / 120;
    const Vec3 b0{r * std::cos(a0), r * std::sin(a0), 0}, b1{r * std::cos(a1), r * std::sin(a1), 0};
    tris.push_back({{b0, b1, b1 + Vec3{0, 0, h}}});
    tris.push_back({{b0, b1 + Vec3{0, 0, h}, b0 + Vec3{0, 0, h}}});
  }
  for (int k = 0; k < 12; ++k) {
    const double len = 0.05 * (1 << (k % 6));
    const Vec3 a{-1.0 + 0.17 * k, -0.5 + 0.03 * k, 0.1 * k};
    tris.push_back({{a, a + Vec3{len, len * 0.7, -len * 0.3}, a + Vec3{len, len * 0.7 + 0.004, -len * 0.3}}});
  }
  const double big = 1e60;
  tris.push_back({{Vec3{-big, -big, 0}, Vec3{big, -big, 0}, Vec3{0, big, 0.5}}});
  const double cell = 0.004;
  const Region region = region_of(tris, cell);
  ASSERT_GT(region.wide.size(), 2 * Region::few_wide);
  std::size_t found = 0;
  for (int i = -2; i <= 20; ++i)
    for (int j = -2; j <= 20; ++j)
      for (double z : {-0.001, 0.0, 0.37, 1.0, 1.9996, 2.01}) {
        const Vec3 p{-1.9 + 0.19 * i + 1e-4 * j, -1.9 + 0.19 * j, z + 1e-3 * ((i * j) % 3)};
        SCOPED_TRACE(orvalinth::math::debug(p));
        const auto near = region.near(p);
        ASSERT_EQ(near, near_by_full_grid(tris, cell, p));
        found += near.size();
      }
  // On the wall and at the slivers' ends the lists are not all just the spanning triangle.
  for (const Vec3& p : {Vec3{r, 0, 1}, Vec3{0, -r, 0.3}, Vec3{-1.0, -0.5, 0.0}, Vec3{-1.0 + 0.17 * 5 + 0.8, -0.5 + 0.15 + 0.56, 0.5 - 0.24}}) {
    SCOPED_TRACE(orvalinth::math::debug(p));
    const auto near = region.near(p);
    EXPECT_EQ(near, near_by_full_grid(tris, cell, p));
    EXPECT_GT(std::count_if(near.begin(), near.end(), [&](std::size_t t) { return t + 1 != tris.size(); }), 0);
  }
  EXPECT_GT(found, 0u);
}

TEST(Region, CellsSaturateAtTheEndsOfTheRange) {
  // Corners beyond the i64 range of cells, and a triangle spanning all of it: building ends and
  // queries answer.
  const double big = 1e60;  // cells of 1e63: past the i64 range
  const Region r = region_of({{{{big, 0, 0}, {big, 1e-3, 0}, {big, 0, 1e-3}}}, {{{-big, 0, 0}, {big, 0, 0}, {0, 1, 0}}}},
                             1e-3);
  EXPECT_EQ(r.wide.size(), 1u);
  EXPECT_EQ(cell_of({big, -big, NAN}, 1e-3),
            (GridCell{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0}));
  EXPECT_TRUE(r.within_band({big, 1e-4, 1e-4}));
  // The spanning triangle covers the 9 cells at z cell 0 around (0, 0.5, 0).
  EXPECT_EQ(r.near({0, 0.5, 0}), std::vector<std::size_t>(9, 1));
  const auto at_end = r.near({big, 0, 0});
  EXPECT_NE(std::find(at_end.begin(), at_end.end(), 0u), at_end.end());
}

TEST(Region, CellFlooringMatchesTheLibraryFloorEverywhere) {
  // The inline floor against std::floor saturated: fractions on both sides of zero, signed zeros,
  // whole quotients, the ends of the exact range, huge, infinite and NaN values.
  const double two52 = 4503599627370496.0, inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,          -0.0,          0.3,           -0.3,        1.0,      -1.0,
                           2.5,          -2.5,          1e-300,        -1e-300,     7.0,      -7.0,
                           two52 - 0.5,  -(two52 - 0.5), two52,        -two52,      two52 + 2, -(two52 + 2),
                           1e19,         -1e19,         1e300,         -1e300,      inf,      -inf,
                           std::nan(""), std::nextafter(1.0, 0.0),     -std::nextafter(1.0, 0.0)};
  for (const double cell : {1.0, 0.25, 3e-5, 7.0})
    for (const double c : values) {
      const std::int64_t want = orvalinth::saturating_cast<std::int64_t>(std::floor(c / cell));
      EXPECT_EQ(floor_cell(c, cell), want) << c << " / " << cell;
      EXPECT_EQ(cell_of({c, -c, c}, cell), (GridCell{want, orvalinth::saturating_cast<std::int64_t>(std::floor(-c / cell)),
                                                     want}));
    }
}

}  // namespace
