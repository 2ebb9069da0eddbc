#include <gtest/gtest.h>

#include <cmath>

#include "orvalinth_brep/delaunay/trimmed.hpp"
#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/rings_in_space.hpp"
#include "ring_bodies.hpp"

namespace {

using namespace ring_bodies;
namespace solid = orvalinth_brep::solid;
namespace tb = orvalinth_brep::trimmed_brep;
using orvalinth_brep::trimmed::SurfacePatch;
using solid::RingEntry;

RingEntry entry(const geo::Surface& s, std::vector<Vec2> uv, LoopKind kind = LoopKind::unknown) {
  RingEntry e{kind, std::move(uv), {}};
  for (const Vec2& p : e.uv) e.points.push_back(s.point(p.x, p.y));
  return e;
}

std::vector<Vec2> rect(double u0, double v0, double u1, double v1, bool ccw = true) {
  std::vector<Vec2> r{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

solid::ReadingContext context(bool oriented = false) {
  solid::ReadingContext c;
  c.any_points = true;
  c.all_oriented = oriented;
  c.tolerance = 1e-3;
  return c;
}

TEST(ReadRings, OuterAndHolesOnAPlane) {
  const geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  // Outer and hole: no band either way, the Outer ring is the outer ring.
  auto rings = solid::read_rings({entry(plane, rect(0.4, 0.4, 0.6, 0.6, false), LoopKind::inner),
                                  entry(plane, rect(0, 0, 1, 1), LoopKind::outer)},
                                 patch, context());
  ASSERT_TRUE(rings);
  EXPECT_EQ(rings->outer, rect(0, 0, 1, 1));
  ASSERT_EQ(rings->holes.size(), 1u);
  EXPECT_EQ(rings->holes_points[0].size(), 4u);

  // Three Unknown rings: the largest area wins; of equal areas the later one.
  const struct {
    std::vector<std::vector<Vec2>> rings;
    std::vector<Vec2> outer;
  } cases[] = {
      {{rect(0, 0, 1, 1), rect(0, 0, 3, 3), rect(5, 5, 6, 6)}, rect(0, 0, 3, 3)},
      {{rect(0, 0, 2, 2), rect(3, 3, 5, 5), rect(7, 7, 7.5, 7.5)}, rect(3, 3, 5, 5)},
  };
  for (const auto& c : cases) {
    std::vector<RingEntry> entries;
    for (const auto& r : c.rings) entries.push_back(entry(plane, r));
    auto read = solid::read_rings(std::move(entries), patch, context());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->outer, c.outer);
    EXPECT_EQ(read->holes.size(), 2u);
  }
  // Nothing kept: nothing to mesh; an outer ring of fewer than 3 points yields nothing either.
  EXPECT_FALSE(solid::read_rings({}, patch, context()));
  EXPECT_FALSE(solid::read_rings({entry(plane, {{0, 0}, {1, 1}}, LoopKind::outer)}, patch, context()));
  // No bound at all on a surface that does not close: nothing.
  solid::ReadingContext none = context();
  none.any_points = false;
  EXPECT_FALSE(solid::read_rings({}, patch, none));
}

// Two rims round a cylinder in its parameter plane, at v = 0 and v = 1, 16 steps each.
std::pair<std::vector<Vec2>, std::vector<Vec2>> cylinder_rims() {
  std::vector<Vec2> low, high;
  for (int i = 0; i <= 16; ++i) {
    low.push_back({2 * pi * i / 16, 0.0});
    high.push_back({2 * pi * i / 16, 1.0});
  }
  return {low, high};
}

TEST(ReadRings, MissingSpacePointsAreEvaluated) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cylinder);
  // Two rims round the cylinder, one without any space points and one with too few.
  const auto [low, high] = cylinder_rims();
  RingEntry bare{LoopKind::outer, low, {}};
  RingEntry short_of_points = entry(cylinder, high, LoopKind::inner);
  short_of_points.points.resize(5);
  auto rings = solid::read_rings({bare, short_of_points}, patch, context());
  ASSERT_TRUE(rings);
  ASSERT_EQ(rings->outer.size(), rings->outer_points.size());
  for (std::size_t i = 0; i < rings->outer.size(); ++i) {
    EXPECT_LE(cylinder.point(rings->outer[i].x, rings->outer[i].y).distance(rings->outer_points[i]), 1e-12);
  }
}

TEST(ReadRings, HoleMovedOntoTheOuterRingsTurn) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cylinder);
  auto rings = solid::read_rings({entry(cylinder, rect(0, 0, 1, 1), LoopKind::outer),
                                  entry(cylinder, rect(0.4 + 2 * pi, 0.4, 0.6 + 2 * pi, 0.6, false), LoopKind::inner)},
                                 patch, context());
  ASSERT_TRUE(rings);
  ASSERT_EQ(rings->holes.size(), 1u);
  EXPECT_NEAR(rings->holes[0][0].x, 0.4, 1e-12);  // was 0.4 + 2 pi
}

TEST(ReadRings, SliverHolesInAWholeTorusAreDropped) {
  const geo::Surface torus(geo::Torus{geo::Frame{}, 3.0, 1.0});
  SurfacePatch patch(torus);
  // A slanted sliver thinner than 1e-6 of its length, and a proper hole; both clockwise.
  const std::vector<Vec2> sliver{{0.1, 0.1}, {0.1 + 1e-8, 0.1 - 1e-8}, {1.1, 1.1}};
  auto rings = solid::read_rings({entry(torus, sliver, LoopKind::inner),
                                  entry(torus, rect(-2, -2, -1.5, -1.5, false), LoopKind::inner)},
                                 patch, context(true));
  ASSERT_TRUE(rings);
  ASSERT_EQ(rings->holes.size(), 1u);
  EXPECT_EQ(rings->holes[0].size(), 4u);
  // Every kept hole point inside the window ring.
  for (const Vec2& p : rings->holes[0]) EXPECT_TRUE(orvalinth_brep::delaunay::point_in_ring(rings->outer, p.x, p.y));
  // A ring running with the material (counter-clockwise) is no hole in the whole surface.
  auto outer = solid::read_rings({entry(torus, rect(-2, -2, -1.5, -1.5), LoopKind::outer)}, patch, context(true));
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->outer, rect(-2, -2, -1.5, -1.5));
}

TEST(WindowRing, SidesAndPoles) {
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  SurfacePatch patch(sphere);
  const solid::Window window{-pi, pi, -pi / 2, pi / 2};
  const auto ring = solid::window_ring(patch, window, 128, false, 1e-2, 0);
  ASSERT_GE(ring.uv.size(), 4u);
  EXPECT_EQ(ring.uv.front(), ring.uv.back());
  EXPECT_EQ(ring.points.size(), ring.uv.size());
  // The pole sides keep their 32 evenly spaced points: u steps of 2 pi / 32 along v = -pi / 2.
  std::size_t on_south = 0;
  for (const Vec2& p : ring.uv) on_south += p.y == -pi / 2 ? 1 : 0;
  EXPECT_GE(on_south, 32u);
  // Three points give one point per side: the four corners, then the stations.
  const geo::Surface plane(geo::Plane{});
  const auto corners = solid::window_ring(SurfacePatch(plane), {0, 1, 0, 1}, 3, false, 1e-2, 0);
  EXPECT_EQ(corners.uv.front(), (Vec2{0, 0}));
  EXPECT_EQ(corners.uv.back(), (Vec2{0, 0}));
  EXPECT_NE(std::find(corners.uv.begin(), corners.uv.end(), Vec2{1, 1}), corners.uv.end());
}

TEST(TwoRimBand, CrossingRimsAreNoBand) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cylinder);
  std::vector<Vec2> low, high;
  for (int i = 0; i <= 16; ++i) {
    const double u = 2 * pi * i / 16;
    low.push_back({u, i < 8 ? 0.0 : 1.5});
    high.push_back({u, 1.0});
  }
  EXPECT_FALSE(solid::two_rim_band(patch, entry(cylinder, low), entry(cylinder, high), 0, false, 1e-3));
  std::vector<Vec2> flat_low;
  for (int i = 0; i <= 16; ++i) flat_low.push_back({2 * pi * i / 16, 0.0});
  const auto band = solid::two_rim_band(patch, entry(cylinder, flat_low), entry(cylinder, high), 0, false, 1e-3);
  ASSERT_TRUE(band);
  // Along the first rim, across, back along the second and across again: closed.
  EXPECT_EQ(band->uv.front(), band->uv.back());
  // A rim that does not wind is no band.
  EXPECT_FALSE(solid::two_rim_band(patch, entry(cylinder, rect(0, 0, 1, 1)), entry(cylinder, high), 0, false, 1e-3));
}

// The rims' points are their edges' (shared with the neighbouring faces) and may lie a rounding
// off the surface: the band keeps them, also where its connectors join the rims, so that no copy
// of an edge point a hair away from the neighbour's opens a crack at the joint.
TEST(TwoRimBand, JointsKeepTheRimsOwnPoints) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cylinder);
  const auto [low, high] = cylinder_rims();
  solid::RingEntry first = entry(cylinder, low), second = entry(cylinder, high);
  for (auto* rim : {&first, &second})
    for (Vec3& p : rim->points) p = p * (1 + 1e-7);  // stored a rounding off the surface
  const auto band = solid::two_rim_band(patch, first, second, 0, false, 1e-3);
  ASSERT_TRUE(band);
  ASSERT_EQ(band->points.size(), band->uv.size());
  for (std::size_t i = 0; i < band->uv.size(); ++i) {
    SCOPED_TRACE(i);
    const Vec2 uv = band->uv[i];
    if (uv.y != 0.0 && uv.y != 1.0) continue;  // a connector's inner point
    EXPECT_LT(band->points[i].distance(cylinder.point(uv.x, uv.y) * (1 + 1e-7)), 1e-12);
  }
}

// A cylinder face between two circles with a hole between them: three rings, stitched.
TrimmedBrep band_with_hole() {
  Builder b;
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  const Index s = b.surface(cylinder);
  const auto bottom = b.edge(circle_points(1, 0), circle_curve(1, 0));
  const auto top = b.edge(circle_points(1, 2), circle_curve(1, 2));
  const Index lower = b.use(bottom, uv_line({0, 0}, {2 * pi, 0}), 0, 1, false);
  const Index upper = b.use(top, uv_line({0, 2}, {2 * pi, 2}), 0, 1, true);
  std::vector<Vec3> points;
  const Vec2 centre{1.0, 1.0};
  for (int i = 0; i <= 24; ++i) {
    const double t = -2 * pi * i / 24;
    points.push_back(cylinder.point(centre.x + 0.3 * std::cos(t), centre.y + 0.3 * std::sin(t)));
  }
  points.back() = points.front();
  const auto hole_edge = b.edge(std::move(points));
  const geo::Curve pcurve(geo::Circle{0.3, {0, -2 * pi}, geo::Frame{{centre.x, centre.y, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  const Index hole = b.use(hole_edge, pcurve, 0, -2 * pi, false);
  b.face(s, {{{lower}, LoopKind::outer}, {{upper}, LoopKind::inner}, {{hole}, LoopKind::inner}});
  return b.take();
}

TEST(StitchBand, RimsAroundAHole) {
  for (const auto& body : {band_with_hole(), without_pcurves(band_with_hole()), without_points(band_with_hole())}) {
    const auto rings = tb::face_rings_of_body(body, body.extent() / 217, 0);
    ASSERT_TRUE(rings[0]);
    const auto& r = *rings[0];
    ASSERT_EQ(r.holes.size(), 1u);
    // The seam runs clear of the hole: every hole point lies inside the band.
    for (const Vec2& p : r.holes[0]) EXPECT_TRUE(orvalinth_brep::delaunay::point_in_ring(r.outer, p.x, p.y));
    double lo = 1e300, hi = -1e300;
    for (const Vec2& p : r.outer) {
      lo = std::fmin(lo, p.y);
      hi = std::fmax(hi, p.y);
    }
    EXPECT_NEAR(lo, 0, 1e-9);
    EXPECT_NEAR(hi, 2, 1e-9);
    const geo::Surface& s = *body.surfaces[0];
    for (std::size_t i = 0; i < r.outer.size(); ++i) EXPECT_LE(s.point(r.outer[i].x, r.outer[i].y).distance(r.outer_points[i]), 1e-9 * body.extent());
  }
}

}  // namespace
