#include "orvalinth_brep/stations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brep_fixtures.hpp"
#include "orvalinth_brep/grid.hpp"

namespace {

using namespace brep_fixtures;
namespace solid = orvalinth_brep::solid;
namespace grid = orvalinth_brep::grid;
using orvalinth_brep::trimmed::SurfacePatch;

std::vector<double> iota(std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(i);
  return out;
}

TEST(Densify, Cases) {
  std::vector<double> twelfths;
  for (int i = 1; i <= 11; ++i) twelfths.push_back(i / 12.0);
  EXPECT_EQ(solid::densify({}, 0, 1), twelfths);

  auto with_ends = twelfths;
  with_ends.insert(with_ends.begin(), 0.0);
  with_ends.push_back(1.0);
  EXPECT_EQ(solid::densify({1.0, 0.0}, 0, 1), with_ends);

  // A list of 14 gets 12 more (n = 13); here none of them coincides with an entry.
  std::vector<double> fourteen;
  for (int i = 0; i < 14; ++i) fourteen.push_back(0.001 + i * 0.07);
  EXPECT_EQ(solid::densify(fourteen, 0, 1).size(), 26u);

  // lo = hi: eleven copies of lo, near-duplicate tolerance 0 keeps exactly different values.
  EXPECT_EQ(solid::densify({}, 2, 2), (std::vector<double>{2}));
  EXPECT_EQ(solid::densify({3}, 2, 2), (std::vector<double>{2, 3}));

  // Total order: -0 sorts before +0, and entries within |hi - lo| 1e-9 of the last kept go.
  const auto near = solid::densify({0.5 + 1e-10, -0.0, 0.0}, 0, 1);
  EXPECT_TRUE(std::signbit(near[0]));
  EXPECT_EQ(near.size(), 12u);  // -0, 1/12 .. 11/12 with 0.5 + 1e-10 merged into 6/12

  // A lower floor: a refined list of 4 stations gets 3 even parts, not 12.
  EXPECT_EQ(solid::densify({0, 0.1, 0.2, 1}, 0, 1, 1), (std::vector<double>{0, 0.1, 0.2, 1.0 / 3, 2.0 / 3, 1}));
}

TEST(Decimate, Cases) {
  EXPECT_EQ(solid::decimate(iota(10), 4), (std::vector<double>{0, 3, 6, 9}));
  EXPECT_EQ(solid::decimate(iota(10), 10), iota(10));
  EXPECT_EQ(solid::decimate(iota(10), 1), iota(10));
  EXPECT_EQ(solid::decimate({1, 1, 1, 1, 2}, 3), (std::vector<double>{1, 2}));
}

TEST(CapGrid, Cases) {
  const struct {
    std::size_t nu, nv, eu, ev;
  } cases[] = {
      {707, 707, 707, 707}, {708, 708, 707, 707}, {1000, 1000, 707, 707}, {3, 1000000, 2, 408248},
      {1, 1000000, 1, 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nu << " x " << c.nv);
    auto [us, vs] = solid::cap_grid(iota(c.nu), iota(c.nv));
    EXPECT_EQ(us.size(), c.eu);
    EXPECT_EQ(vs.size(), c.ev);
    EXPECT_EQ(us.front(), 0);
    EXPECT_EQ(us.back(), static_cast<double>(c.nu - 1));
  }
}

TEST(EvenOut, Cases) {
  const auto split = solid::even_out({0, 0.1, 0.2, 10}, 0, 10);
  ASSERT_EQ(split.size(), 6u);
  EXPECT_DOUBLE_EQ(split[3], 0.2 + 9.8 / 3);
  EXPECT_DOUBLE_EQ(split[4], 0.2 + 2 * 9.8 / 3);
  EXPECT_EQ(split[5], 10);
  EXPECT_EQ(solid::even_out({0, 1, 10}, 0, 10), (std::vector<double>{0, 1, 10}));
  EXPECT_EQ(solid::even_out({0, 1, 10}, 5, 5), (std::vector<double>{0, 1, 10}));
  EXPECT_EQ(solid::even_out({}, 0, 1), std::vector<double>{});
  // A station far outside the span does not ask for unbounded splits.
  EXPECT_LE(solid::even_out({0, 1e300}, 0, 1e-10).size(), 4u);
  // A descending gap is split too, walking down.
  EXPECT_EQ(solid::even_out({4, 0, 1, 2, 4}, 0, 4), (std::vector<double>{4, 3, 2, 1, 0, 1, 2, 3, 4}));
}

TEST(DistanceToSegment, Cases) {
  const Vec3 a{0, 0, 0}, b{2, 0, 0};
  EXPECT_EQ(solid::distance_to_segment({1, 3, 0}, a, b), 3);
  EXPECT_EQ(solid::distance_to_segment({5, 4, 0}, a, b), 5);   // beyond b: to b
  EXPECT_EQ(solid::distance_to_segment({-3, 4, 0}, a, b), 5);  // before a: to a
  EXPECT_EQ(solid::distance_to_segment({3, 4, 0}, a, a), 5);   // a = b
}

// Points of a half-cylinder bent along t, straight along c.
Vec3 arc(double t, double c) { return {std::cos(t), std::sin(t), c}; }
Vec3 flat(double t, double c) { return {t, c, 0}; }

TEST(RefineSpan, PlaneKeepsBreaksOnly) {
  const std::vector<double> cross{0, 0.5, 1};
  const std::vector<double> breaks{0.5, 0.25, 0.25, 0.0, 1.0, 3.0, -1.0};
  EXPECT_EQ(grid::adaptive_stations(flat, cross, breaks, 1, 0, 10, 0, 1e-3),
            (std::vector<double>{0, 0.25, 0.5, 1}));
  EXPECT_EQ(grid::adaptive_stations(flat, cross, {}, 0.5, 0.5, 10, 0, 1e-3), (std::vector<double>{0.5}));
}

TEST(RefineSpan, Limits) {
  const std::vector<double> cross{0, 1};
  // Step limit alone: halves until every span is at most 0.25.
  EXPECT_EQ(grid::adaptive_stations(flat, {}, {}, 0, 1, 0, 0.25, 1e-3),
            (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  // No cross stations and no step limit: only the ends.
  EXPECT_EQ(grid::adaptive_stations(arc, {}, {}, 0, 3, 0, 0, 1e-9), (std::vector<double>{0, 3}));
  // A chord limit of 0 is no limit; a chord limit of 0.3 in space (not in parameter) splits.
  EXPECT_EQ(grid::adaptive_stations(flat, cross, {}, 0, 1, 0, 0, 1).size(), 2u);
  const auto chords = grid::adaptive_stations(flat, cross, {}, 0, 1, 0.3, 0, 1);
  EXPECT_EQ(chords.size(), 5u);
  // Deviation: every midpoint within the tolerance of its chord afterwards.
  const double tol = 1e-4;
  const auto st = grid::adaptive_stations(arc, cross, {}, 0, 3, 0, 0, tol);
  for (std::size_t i = 1; i < st.size(); ++i) {
    const double m = (st[i - 1] + st[i]) / 2;
    EXPECT_LE((arc(m, 0) - (arc(st[i - 1], 0) + arc(st[i], 0)) * 0.5).length(), tol);
    EXPECT_LT(st[i - 1], st[i]);
  }
  // A closed cross curve: equal ends, middle elsewhere; the deviation still splits.
  auto loop = [](double t, double) { return Vec3{std::cos(t), std::sin(t), 0}; };
  EXPECT_GT(grid::adaptive_stations(loop, cross, {}, 0, 2 * pi, 0, 0, 0.01).size(), 2u);
  // NaN distances never split.
  auto broken = [](double, double) { return Vec3{NAN, 0, 0}; };
  EXPECT_EQ(grid::adaptive_stations(broken, cross, {}, 0, 1, 0.1, 0, 0).size(), 2u);
}

TEST(RefineSpan, TurningTest) {
  // An arc whose midpoint deviation stays under the tolerance: only the turning test splits.
  const std::vector<double> cross{0};
  const double tol = 0.5;
  EXPECT_EQ(grid::adaptive_stations(arc, cross, {}, 0, 1, 0, 0, tol).size(), 2u);
  const auto turned = grid::adaptive_stations_turning(arc, cross, {}, 0, 1, 0, 1e-3);
  ASSERT_GT(turned.size(), 2u);
  for (std::size_t i = 1; i < turned.size(); ++i) {
    // Each span, halved once more, turns by at most 7.5 degrees: its parameter length (an arc
    // angle on the unit circle) is at most 15 degrees.
    EXPECT_LE(turned[i] - turned[i - 1], 15 * pi / 180 + 1e-12);
  }
}

// Station lists drawn through remembered points are those of the point function itself, and a
// second, finer list evaluates only the points the first did not.
TEST(RefineSpan, RememberedPointsGiveTheSameStationsEvaluatingEachPointOnce) {
  const std::vector<double> cross{0, 0.5, 1};
  std::size_t calls = 0;
  const auto counted = [&](double t, double c) {
    ++calls;
    return Vec3{std::cos(t) * (1 + c), std::sin(t) * (1 + c), c};
  };
  const auto plain = [](double t, double c) { return Vec3{std::cos(t) * (1 + c), std::sin(t) * (1 + c), c}; };
  const grid::RememberedPoints remembered(counted);
  const auto coarse = grid::adaptive_stations_turning(remembered, cross, {}, 0, 3, 0, 1e-3);
  EXPECT_EQ(coarse, grid::adaptive_stations_turning(plain, cross, {}, 0, 3, 0, 1e-3));
  const std::size_t first = calls;
  EXPECT_LE(first, 3 * (2 * coarse.size() - 1));
  const auto fine = grid::adaptive_stations_turning(remembered, cross, {}, 0, 3, 0.05, 1e-3);
  EXPECT_EQ(fine, grid::adaptive_stations_turning(plain, cross, {}, 0, 3, 0.05, 1e-3));
  ASSERT_GT(fine.size(), coarse.size());
  // Every point of the coarse list's refinement comes back from memory.
  EXPECT_LE(calls - first, 3 * (2 * fine.size() - 1) - 3 * (2 * coarse.size() - 1));
}

TEST(RefineSpan, TurnLimitFollowsTheTolerance) {
  // The unit circle: the sag test alone leaves wide spans; a turn limit narrows them to twice it.
  auto circle = [](double t, double) { return Vec3{std::cos(t), std::sin(t), 0}; };
  const std::vector<double> cross{0};
  const double tol = 0.02;
  const auto plain = grid::adaptive_stations(circle, cross, {}, 0, 2 * pi, 0, 0, tol);
  for (const double turn : {grid::coarsest_turn, grid::finest_turn}) {
    SCOPED_TRACE(turn);
    const auto turned = grid::adaptive_stations(circle, cross, {}, 0, 2 * pi, 0, 0, tol, turn);
    EXPECT_GT(turned.size(), plain.size());
    for (std::size_t i = 1; i < turned.size(); ++i) EXPECT_LE(turned[i] - turned[i - 1], 2 * turn + 1e-12);
  }
  // Quality 0.5's tolerance turns by 7.5 degrees; finer tolerances by no less than quality 1's.
  EXPECT_NEAR(grid::turn_limit(1.0 / 217, 1), grid::coarsest_turn, 0.01 * grid::coarsest_turn);
  EXPECT_DOUBLE_EQ(grid::turn_limit(1.0 / 667, 1), grid::finest_turn);
  EXPECT_DOUBLE_EQ(grid::turn_limit(1e-9, 1), grid::finest_turn);
  EXPECT_NEAR(grid::finest_turn, 2.44 * pi / 180, 0.01 * pi / 180);
  // No size, no tolerance or NaN: no turning test.
  for (const auto& [t, size] : {std::pair{0.01, 0.0}, {0.0, 1.0}, {NAN, 1.0}, {0.01, NAN}}) {
    EXPECT_EQ(grid::turn_limit(t, size), 0.0);
  }
}

TEST(RefineSpan, BudgetAndDepth) {
  // A tolerance no span meets: depth stops each gap at 2^16 pieces, the budget at 2000 stations,
  // yet every break and the end still appear.
  auto wild = [](double t, double) { return Vec3{std::sin(1e6 * t), 0, 0}; };
  const std::vector<double> cross{0};
  const std::vector<double> breaks{0.25, 0.5, 0.75};
  const auto st = grid::adaptive_stations(wild, cross, breaks, 0, 1, 0, 0, -1);
  EXPECT_GE(st.size(), grid::station_budget);
  EXPECT_LE(st.size(), grid::station_budget + 4 + 16);
  EXPECT_EQ(st.back(), 1.0);
  for (const double b : breaks) EXPECT_NE(std::find(st.begin(), st.end(), b), st.end());
  std::vector<double> out;
  grid::refine_span(wild, cross, 15, out, 0, 1, 0, 0, -1, false);
  EXPECT_EQ(out, (std::vector<double>{0.5}));
  out.clear();
  grid::refine_span(wild, cross, 16, out, 0, 1, 0, 0, -1, false);
  EXPECT_TRUE(out.empty());
}

// On a cylinder of radius 2 a chord's middle stands r (1 - cos(du / 2)) off the surface on every
// cross line, and the rulings are straight: the demanded cells are the u gaps' pieces summed,
// times the number of v gaps. Uneven gaps, so that each gap is measured between its own ends.
TEST(DemandedCells, CylinderCountsEachGapBetweenItsOwnStations) {
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 2.0});
  const SurfacePatch patch(cylinder);
  const std::vector<double> us{0, 0.1, 0.5, 0.6, 1.5, 3.0}, vs{0, 0.25, 1, 2};
  const double tolerance = 1e-3;
  double pieces = 0;
  for (std::size_t i = 0; i + 1 < us.size(); ++i)
    pieces += std::fmax(1.0, std::sqrt(2.0 * (1 - std::cos((us[i + 1] - us[i]) / 2)) / tolerance));
  EXPECT_NEAR(solid::demanded_cells(patch, us, vs, tolerance), pieces * 3, pieces * 3 * 1e-9);
  EXPECT_NEAR(solid::demanded_cells(patch, us, {0, 2}, tolerance), pieces, pieces * 1e-9);
}

TEST(FillerStations, PlaneSphereAndChordLimit) {
  geo::Surface plane(geo::Plane{});
  SurfacePatch flat_patch(plane);
  // Straight both ways with gaps of one width: the ends alone, no rows of points inside.
  const auto [pu, pv] = solid::filler_stations(flat_patch, 0, 0, 1, 1, 1e-3, 0);
  EXPECT_EQ(pu, (std::vector<double>{0, 1}));
  EXPECT_EQ(pv, (std::vector<double>{0, 1}));
  // A cylinder runs straight along its rulings: rows only around it. A cone's rulings are
  // straight too, but its circles shrink towards the apex: both ways densified.
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  const auto [cu, cv] = solid::filler_stations(SurfacePatch(cylinder), 0, 0, pi, 2, 1e-3, 0);
  EXPECT_EQ(cv, (std::vector<double>{0, 2}));
  EXPECT_GT(cu.size(), 13u);
  geo::Surface cone(geo::Cone{geo::Frame{}, 1.0, pi / 4});
  const auto [ku, kv] = solid::filler_stations(SurfacePatch(cone), 0, -0.5, pi, 0, 1e-3, 0);
  EXPECT_EQ(kv, solid::densify({-0.5, 0}, -0.5, 0));

  // With a size limit, chords along the cross lines stay at most 0.7071 x max_size.
  geo::Surface big(geo::Plane{geo::Frame{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 1}}});
  SurfacePatch big_patch(big);
  const auto [bu, bv] = solid::filler_stations(big_patch, 0, 0, 1, 1, 1e-3, 1.0);
  for (std::size_t i = 1; i < bu.size(); ++i) EXPECT_LE((bu[i] - bu[i - 1]) * 10, 0.7072);

  // A single u station for a box of zero width.
  const auto [zu, zv] = solid::filler_stations(flat_patch, 0.5, 0, 0.5, 1, 1e-3, 0);
  EXPECT_EQ(zu, (std::vector<double>{0.5}));

  // A sphere: the chordal tolerance is met along every cross line.
  geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  SurfacePatch sphere_patch(sphere);
  const double tol = 1e-3;
  const auto [su, sv] = solid::filler_stations(sphere_patch, -pi, -pi / 2, pi, pi / 2, tol, 0);
  for (std::size_t i = 1; i < su.size(); ++i) {
    const double m = (su[i - 1] + su[i]) / 2;
    EXPECT_LE((sphere.point(m, 0) - (sphere.point(su[i - 1], 0) + sphere.point(su[i], 0)) * 0.5).length(), tol);
  }
  EXPECT_GT(su.size(), 13u);
}

}  // namespace
