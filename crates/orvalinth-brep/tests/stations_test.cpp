#include "orvalinth_brep/stations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

#include "brep_fixtures.hpp"
#include "orvalinth_brep/grid.hpp"
#include "orvalinth_brep/simple_fill.hpp"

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
  const grid::RememberedPoints remembered(counted, cross);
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

// Remembered points are the point function's own, bit for bit, whatever order the stations and
// cross stations are asked in: at each of the cross stations, including a repeated one and both
// zeros (told apart by their bits), at cross values that are not among them, and at a NaN
// station. Each point at a cross station is evaluated once, however often it is asked for.
TEST(RefineSpan, RememberedPointsAnswerAsThePointFunction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> cross{0.25, -0.0, 0.0, 0.25, 1, -3};
  const auto plain = [](double t, double c) {
    return Vec3{std::cos(t) * (2 + c), std::sin(t) * (2 + c), std::signbit(c) ? t - c : t + c};
  };
  std::size_t calls = 0;
  const auto counted = [&](double t, double c) {
    ++calls;
    return plain(t, c);
  };
  const auto same = [](const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
           std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
  };
  const grid::RememberedPoints remembered(counted, cross);
  std::vector<double> ts{nan, -0.0, 0.0, 1e-300, 3, 2.5, -7};
  for (int k = 0; k < 300; ++k) ts.push_back(0.01 * ((k * 37) % 300));
  const std::vector<double> off_cross{0.5, 0.25000000000000006, 2, nan};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t j = cross.size(); j-- > 0;)
      for (const double t : ts) ASSERT_TRUE(same(remembered(t, cross[j]), plain(t, cross[j]))) << t << " " << j;
    for (const double c : off_cross)
      for (const double t : ts) ASSERT_TRUE(same(remembered(t, c), plain(t, c))) << t << " " << c;
  }
  // Five distinct cross stations by their bits, at each distinct station.
  std::set<std::uint64_t> stations;
  for (const double t : ts) stations.insert(std::bit_cast<std::uint64_t>(t));
  EXPECT_EQ(calls, 5 * stations.size() + 2 * off_cross.size() * ts.size());
}

// Storage that served one surface serves the next as new: the second function's points come
// back, at its own cross stations, however many of the first's there were.
TEST(RefineSpan, RememberedPointsInReusedStorageAnswerForTheirOwnSurface) {
  const auto first = [](double t, double c) { return Vec3{t, c, 1}; };
  const auto second = [](double t, double c) { return Vec3{c, t, 2}; };
  grid::PointColumns storage;
  const std::vector<double> cross_first{0, 0.5, 1}, cross_second{1, 0.5};
  std::vector<double> ts;
  for (int k = 0; k < 200; ++k) ts.push_back(0.125 * k);
  {
    const grid::RememberedPoints remembered(first, cross_first, storage);
    for (const double t : ts)
      for (const double c : cross_first) ASSERT_EQ(remembered(t, c), first(t, c));
  }
  const grid::RememberedPoints remembered(second, cross_second, storage);
  for (const double t : ts)
    for (const double c : {0.0, 0.5, 1.0}) ASSERT_EQ(remembered(t, c), second(t, c)) << t << " " << c;
}

// Station lists from a plain recursion that evaluates every point afresh: the lists the
// adaptive stations must match bit for bit, however they keep and reuse points between halvings,
// gaps and calls.
void fresh_refine(const std::function<Vec3(double, double)>& point, const std::vector<double>& cross, unsigned depth,
                  std::vector<double>& out, double a, double b, double chord, double step, double tol, double cos_turn) {
  if (depth > grid::deepest_split || out.size() >= grid::station_budget) return;
  const double m = (a + b) * 0.5;
  bool split = std::abs(b - a) > step;
  for (std::size_t j = 0; j < cross.size() && !split; ++j) {
    const Vec3 p0 = point(a, cross[j]), p1 = point(b, cross[j]), pm = point(m, cross[j]);
    split = (p1 - p0).length() > chord || (pm - (p0 + p1) * 0.5).length() > tol;
  }
  for (std::size_t j = 0; j < cross.size() && !split && cos_turn > -2; ++j) {
    const Vec3 c = point(m, cross[j]) - point(a, cross[j]), g = point(b, cross[j]) - point(m, cross[j]);
    split = c.length() > tol && g.length() > tol && c.length() * cos_turn * g.length() > c.dot(g);
  }
  if (!split) return;
  fresh_refine(point, cross, depth + 1, out, a, m, chord, step, tol, cos_turn);
  out.push_back(m);
  fresh_refine(point, cross, depth + 1, out, m, b, chord, step, tol, cos_turn);
}

std::vector<double> fresh_stations(const std::function<Vec3(double, double)>& point, const std::vector<double>& cross,
                                   std::vector<double> cuts, double chord, double step, double tol, double cos_turn) {
  std::sort(cuts.begin(), cuts.end());
  std::vector<double> out{cuts[0]};
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i] == cuts[i - 1]) continue;
    fresh_refine(point, cross, 0, out, cuts[i - 1], cuts[i], chord, step, tol, cos_turn);
    out.push_back(cuts[i]);
  }
  return out;
}

// Surfaces whose cross lines decide at different cross stations from span to span, so that a
// point kept from an earlier halving, gap or call in place of a fresh one changes the list: a
// bump that only the last cross line sees, ripples that grow along the cross direction, a fold.
TEST(RefineSpan, MatchesAFreshEvaluationOfEveryPoint) {
  const std::function<Vec3(double, double)> shapes[] = {
      [](double t, double c) { return Vec3{t, c, c > 0.9 ? std::exp(-80 * (t - 0.6) * (t - 0.6)) : 0.0}; },
      [](double t, double c) { return Vec3{t, c, 0.05 * c * std::sin(9 * t * (1 + 3 * c))}; },
      [](double t, double c) { return Vec3{std::cos(3 * t) * (1 + c), std::sin(5 * t) * (2 - c), c * t * t}; },
  };
  const std::vector<double> crosses[] = {{0, 0.5, 1}, {1, 0.25}, {0.3}};
  const std::vector<double> breaks{0.2, 0.2, 0.45, 1.3, 1.31};
  for (std::size_t s = 0; s < std::size(shapes); ++s)
    for (const auto& cross : crosses)
      for (const auto& [chord, step, tol, turn] :
           {std::tuple{0.0, 0.0, 1e-3, 0.0}, {0.2, 0.0, 1e-2, 0.0}, {0.0, 0.05, 5e-3, 0.1}, {0.0, 0.0, 1e-4, 0.3}}) {
        SCOPED_TRACE(testing::Message() << "shape " << s << " cross " << cross.size() << " tol " << tol);
        const double cos_turn = turn > 0 ? std::cos(turn) : -2;
        const double fresh_chord = chord > 0 ? chord : HUGE_VAL, fresh_step = step > 0 ? step : HUGE_VAL;
        const auto expected =
            fresh_stations(shapes[s], cross, {0.0, 0.2, 0.45, 1.3, 1.31, 2.0}, fresh_chord, fresh_step, tol, cos_turn);
        EXPECT_EQ(grid::adaptive_stations(shapes[s], cross, breaks, 0, 2, chord, step, tol, turn), expected);
        // One gap by itself, from a depth part way down.
        std::vector<double> out, fresh;
        grid::refine_span(shapes[s], cross, 3, out, 0.1, 1.7, chord, step, tol, false);
        fresh_refine(shapes[s], cross, 3, fresh, 0.1, 1.7, fresh_chord, fresh_step, tol, -2);
        EXPECT_EQ(out, fresh);
      }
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

// A curved, open, grid-meshed sheet given by its points and its parameter domain alone.
struct Sheet : orvalinth_brep::trimmed::Patch {
  Vec3 normal(double, double) const override { return {0, 0, 1}; }
  std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double, double) const override { return {}; }
  bool is_flat() const override { return false; }
  std::pair<bool, bool> closed() const override { return {false, false}; }
  bool grid_meshable() const override { return true; }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return {}; }
};

// A bumpy sheet: its cells need several rounds of halving, some gaps more than others.
struct BumpyPatch final : Sheet {
  Vec3 point(double u, double v) const override {
    return {u, v, 0.3 * std::sin(3 * u) * std::cos(2 * v) + 0.05 * u * u + 0.4 * std::exp(-8 * (v - 0.7) * (v - 0.7))};
  }
  orvalinth_brep::trimmed::ParamDomain param_domain() const override { return {{0, 3}, {0, 2}}; }
};

// The cell judging written plainly: every round evaluates its whole grid and every centre anew.
void refine_by_cells_plainly(const orvalinth_brep::trimmed::Patch& patch, std::vector<double>& us,
                             std::vector<double>& vs, double tolerance,
                             const std::function<bool(std::size_t, std::size_t)>& counts) {
  while (us.size() >= 2 && vs.size() >= 2 && us.size() * vs.size() <= 250000) {
    const std::size_t nu = us.size(), nv = vs.size();
    const auto at = [&](std::size_t i, std::size_t j) { return patch.point(us[i], vs[j]); };
    std::vector<bool> flag_u(nu - 1, false), flag_v(nv - 1, false);
    bool any = false;
    for (std::size_t i = 0; i + 1 < nu; ++i)
      for (std::size_t j = 0; j + 1 < nv; ++j) {
        const Vec3 p00 = at(i, j), p01 = at(i, j + 1), p10 = at(i + 1, j), p11 = at(i + 1, j + 1);
        Vec3 n = (p11 - p00).cross(p01 - p10);
        const double len = n.length();
        if (len <= 1e-30) continue;
        n = n * (1.0 / len);
        if (counts && !counts(i, j)) continue;
        const Vec3 c = patch.point((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5);
        const double dev = std::fmin(std::fabs(n.dot(c - (p00 + p11) * 0.5)), std::fabs(n.dot(c - (p01 + p10) * 0.5)));
        if (!(dev > tolerance)) continue;
        const double lu = std::fmax((p10 - p00).length(), (p11 - p01).length());
        const double lv = std::fmax((p01 - p00).length(), (p11 - p10).length());
        bool along_u = std::fabs(lu - lv) <= 1e-9 * std::fmax(lu, lv) ? nu <= nv : lu > lv;
        // A shorter side whose own edges are off by more than the tolerance is halved instead
        // when the longer side's edges are within it.
        const auto off = [&](double u, double v, const Vec3& a, const Vec3& b) {
          return (patch.point(u, v) - (a + b) * 0.5).length() > tolerance;
        };
        const double um = (us[i] + us[i + 1]) * 0.5, vm = (vs[j] + vs[j + 1]) * 0.5;
        const bool u_off = off(um, vs[j], p00, p10) || off(um, vs[j + 1], p01, p11);
        const bool v_off = off(us[i], vm, p00, p01) || off(us[i + 1], vm, p10, p11);
        if (along_u ? v_off && !u_off : u_off && !v_off) along_u = !along_u;
        (along_u ? flag_u[i] : flag_v[j]) = true;
        any = true;
      }
    if (!any) return;
    const bool grew_u = solid::halve_flagged(us, flag_u);
    const bool grew_v = solid::halve_flagged(vs, flag_v);
    if (!grew_u && !grew_v) return;
  }
}

// The rounds take the points of earlier rounds over (grid nodes, and the centres of cells halved
// both ways) instead of evaluating them again: the stations come out bit for bit as when every
// round evaluates everything, with every cell judged or only some, over even and uneven stations
// (whose midpoints round), and at tolerances that take one round or many.
TEST(RefineByCells, TakingPointsOverGivesTheStationsOfPlainRounds) {
  const BumpyPatch patch;
  const std::vector<std::vector<double>> u_lists{{0, 3}, {0, 0.7, 1.1, 3}, {0, 0.1, 0.30000000000000004, 2.9, 3}};
  const std::vector<std::vector<double>> v_lists{{0, 2}, {0, 1e-3, 1.3, 2}};
  // Cells with an even i + j only, or none near the v = 0.7 ridge.
  const std::vector<std::function<bool(std::size_t, std::size_t)>> filters{
      {}, [](std::size_t i, std::size_t j) { return (i + j) % 2 == 0; }};
  std::size_t grown = 0;
  for (const auto& u0 : u_lists)
    for (const auto& v0 : v_lists)
      for (double tolerance : {0.2, 0.01, 1e-3})
        for (std::size_t f = 0; f < filters.size(); ++f) {
          SCOPED_TRACE(testing::Message() << u0.size() << " u, " << v0.size() << " v stations, tolerance "
                                          << tolerance << ", filter " << f);
          std::vector<double> us = u0, vs = v0, plain_us = u0, plain_vs = v0;
          solid::refine_by_cells(patch, us, vs, tolerance, filters[f]);
          refine_by_cells_plainly(patch, plain_us, plain_vs, tolerance, filters[f]);
          ASSERT_EQ(us.size(), plain_us.size());
          ASSERT_EQ(vs.size(), plain_vs.size());
          for (std::size_t i = 0; i < us.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(us[i]), std::bit_cast<std::uint64_t>(plain_us[i]));
          for (std::size_t j = 0; j < vs.size(); ++j) EXPECT_EQ(std::bit_cast<std::uint64_t>(vs[j]), std::bit_cast<std::uint64_t>(plain_vs[j]));
          if (us.size() + vs.size() > u0.size() + v0.size() + 20) ++grown;
        }
  // Most cases run several rounds (else nothing is taken over).
  EXPECT_GT(grown, 12u);
}

// A cell long along a cylinder's rulings and a hair too wide around it: its longer side is a
// straight ruling, and halving that never brings the arc closer. The arc is halved instead, and
// only where it is too wide; the rulings keep their two stations. A twisted sheet, whose edges are
// all straight, still halves its longer side.
TEST(RefineByCells, ACellOffByItsShorterSideHalvesThatSide) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.71875});
  const SurfacePatch patch(cylinder);
  const double tolerance = 2e-6;
  // Gaps whose arcs bulge by 0.9 and by 1.05 times the tolerance, alternating.
  const double fine = std::sqrt(8 * 0.9 * tolerance / 1.71875), wide = std::sqrt(8 * 1.05 * tolerance / 1.71875);
  std::vector<double> us{0};
  for (int k = 0; k < 200; ++k) us.push_back(us.back() + (k % 2 ? wide : fine));
  std::vector<double> vs{0, 2.0625};
  const std::size_t before = us.size();
  solid::refine_by_cells(patch, us, vs, tolerance, {});
  EXPECT_EQ(vs, (std::vector<double>{0, 2.0625}));
  EXPECT_EQ(us.size(), before + 100);
  for (std::size_t i = 0; i + 1 < us.size(); ++i) {
    const double m = (us[i] + us[i + 1]) * 0.5;
    ASSERT_LE((cylinder.point(m, 0) - (cylinder.point(us[i], 0) + cylinder.point(us[i + 1], 0)) * 0.5).length(),
              tolerance);
  }

  struct Twisted final : Sheet {
    Vec3 point(double u, double v) const override { return {u, v, 0.5 * u * v}; }
    orvalinth_brep::trimmed::ParamDomain param_domain() const override { return {{0, 1}, {0, 8}}; }
  } twisted;
  std::vector<double> tu{0, 1}, tv{0, 8};
  solid::refine_by_cells(twisted, tu, tv, 0.01, {});
  EXPECT_GT(tv.size(), tu.size());
  EXPECT_GT(tu.size(), 2u);
}

// The nodes and centres handed back are the surface at the final stations and cell centres, bit
// for bit, whichever rounds ran; they are left empty when the rounds stop on the grid's size after a list grew (the last grid
// evaluated is then an older one) and when no round runs.
TEST(RefineByCells, HandsBackTheSurfaceOfTheFinalGrid) {
  const BumpyPatch patch;
  // Every cell, every other one (about half: the centres are still evaluated as one grid), and
  // every third row (the centres of the judged cells alone).
  const std::vector<std::function<bool(std::size_t, std::size_t)>> filters{
      {}, [](std::size_t i, std::size_t j) { return (i + j) % 2 == 0; },
      [](std::size_t i, std::size_t) { return i % 3 == 0; }};
  std::size_t without_centres = 0;
  for (const std::vector<double>& u0 : {std::vector<double>{0, 3}, std::vector<double>{0, 0.7, 1.1, 3}})
    for (double tolerance : {0.2, 1e-3})
      for (std::size_t f = 0; f < filters.size(); ++f) {
        SCOPED_TRACE(testing::Message() << u0.size() << " u stations, tolerance " << tolerance << ", filter " << f);
        std::vector<double> us = u0, vs{0, 2};
        solid::RefinedGrid grid{{Vec3{1, 2, 3}}, {Vec3{1, 2, 3}}};
        solid::refine_by_cells(patch, us, vs, tolerance, filters[f], &grid);
        const auto same = [](const Vec3& p, const Vec3& q) {
          return std::bit_cast<std::uint64_t>(q.x) == std::bit_cast<std::uint64_t>(p.x) &&
                 std::bit_cast<std::uint64_t>(q.y) == std::bit_cast<std::uint64_t>(p.y) &&
                 std::bit_cast<std::uint64_t>(q.z) == std::bit_cast<std::uint64_t>(p.z);
        };
        ASSERT_EQ(grid.nodes.size(), us.size() * vs.size());
        for (std::size_t i = 0; i < us.size(); ++i)
          for (std::size_t j = 0; j < vs.size(); ++j)
            ASSERT_TRUE(same(grid.nodes[i * vs.size() + j], patch.point(us[i], vs[j]))) << i << " " << j;
        // When the last round judged fewer than half the cells, the centres of the others were
        // never worked out and none are handed back.
        if (f == 2 && grid.centres.empty()) {
          ++without_centres;
          continue;
        }
        ASSERT_EQ(grid.centres.size(), (us.size() - 1) * (vs.size() - 1));
        for (std::size_t i = 0; i + 1 < us.size(); ++i)
          for (std::size_t j = 0; j + 1 < vs.size(); ++j)
            ASSERT_TRUE(same(grid.centres[i * (vs.size() - 1) + j],
                             patch.point((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5)))
                << i << " " << j;
      }
  EXPECT_GT(without_centres, 0u);
  // A tolerance the rounds cannot reach before the grid passes its size: the lists grow past
  // the last grid evaluated.
  std::vector<double> us{0, 3}, vs{0, 2};
  solid::RefinedGrid grid{{Vec3{1, 2, 3}}, {Vec3{1, 2, 3}}};
  solid::refine_by_cells(patch, us, vs, 1e-12, {}, &grid);
  EXPECT_GT(us.size() * vs.size(), 250000u);
  EXPECT_TRUE(grid.nodes.empty());
  EXPECT_TRUE(grid.centres.empty());
  // No round: a single station in v.
  std::vector<double> one_v{1};
  us = {0, 3};
  grid = {{Vec3{1, 2, 3}}, {Vec3{1, 2, 3}}};
  solid::refine_by_cells(patch, us, one_v, 1e-3, {}, &grid);
  EXPECT_TRUE(grid.nodes.empty());
  EXPECT_TRUE(grid.centres.empty());
}

}  // namespace

namespace {

// The surface at the filler's inner stations and cell centres, from a grid evaluation or point by
// point, is bit for bit the surface's point() at each: on NURBS and quadric surfaces, through the
// wrapping policy patch, with every inner node listed, half of them (still one grid), and a
// sparse few (point by point), over even and uneven stations.
TEST(SimpleFiller, InnerPointsAndCellCentresAreTheSurfaceAtEachNode) {
  const geo::Surface bump(bump_patch());
  const geo::Surface tube = nurbs_tube(1.0, 2.0);
  const geo::Surface sphere(geo::Sphere{geo::Frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 1.5});
  const geo::Surface torus(geo::Torus{geo::Frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 4, 1.5});
  const auto same = [](const Vec3& p, const Vec3& q) {
    return std::bit_cast<std::uint64_t>(q.x) == std::bit_cast<std::uint64_t>(p.x) &&
           std::bit_cast<std::uint64_t>(q.y) == std::bit_cast<std::uint64_t>(p.y) &&
           std::bit_cast<std::uint64_t>(q.z) == std::bit_cast<std::uint64_t>(p.z);
  };
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> grids{
      {{0, 0.1, 0.30000000000000004, 0.5, 0.7, 0.9, 1}, {0, 0.25, 0.5, 0.75, 1}},
      {{0.05, 0.2, 0.21, 0.6, 0.95}, {0.1, 0.13, 0.4, 0.41, 0.8, 0.9}},
      {{0, 1}, {0, 0.5, 1}},
  };
  // Every inner node, those with an even i + j (half of them or more), every third row only.
  const std::vector<std::function<bool(std::size_t, std::size_t)>> picks{
      [](std::size_t, std::size_t) { return true; }, [](std::size_t i, std::size_t j) { return (i + j) % 2 == 0; },
      [](std::size_t i, std::size_t) { return i % 3 == 0; }};
  std::size_t whole_grids = 0, by_points = 0;
  for (const geo::Surface* surface : {&bump, &tube, &sphere, &torus}) {
    const SurfacePatch plain(*surface);
    const orvalinth_brep::trimmed_brep::PolicyPatch policy(std::nullopt, *surface, false);
    for (const orvalinth_brep::trimmed::Patch* patch :
         {static_cast<const orvalinth_brep::trimmed::Patch*>(&plain),
          static_cast<const orvalinth_brep::trimmed::Patch*>(&policy)})
      for (const auto& [us, vs] : grids) {
        const std::size_t nv = vs.size();
        for (std::size_t k = 0; k < picks.size(); ++k) {
          SCOPED_TRACE(testing::Message() << us.size() << " x " << nv << " stations, pick " << k);
          std::vector<std::uint32_t> nodes;
          for (std::size_t i = 1; i + 1 < us.size(); ++i)
            for (std::size_t j = 1; j + 1 < nv; ++j)
              if (picks[k](i, j)) nodes.push_back(static_cast<std::uint32_t>(i * nv + j));
          bool whole = false;
          const std::vector<Vec3> points = solid::inner_points(*patch, us, vs, nodes, &whole);
          ASSERT_EQ(points.size(), nodes.size());
          for (std::size_t n = 0; n < nodes.size(); ++n)
            ASSERT_TRUE(same(points[n], patch->point(us[nodes[n] / nv], vs[nodes[n] % nv]))) << nodes[n];
          EXPECT_EQ(whole, !nodes.empty() && 2 * nodes.size() >= (us.size() - 2) * (nv - 2));
          ++(whole ? whole_grids : by_points);
        }
        // A chord across a cell's diagonal has its midpoint at the cell's centre.
        const std::vector<Vec3> centres = solid::cell_centres(*patch, us, vs);
        ASSERT_EQ(centres.size(), (us.size() - 1) * (nv - 1));
        for (std::size_t i = 0; i + 1 < us.size(); ++i)
          for (std::size_t j = 0; j + 1 < nv; ++j) {
            const Vec2 m = (Vec2{us[i], vs[j + 1]} + Vec2{us[i + 1], vs[j]}) * 0.5;
            ASSERT_TRUE(same(centres[i * (nv - 1) + j], patch->point(m.x, m.y))) << i << " " << j;
          }
      }
  }
  EXPECT_GT(whole_grids, 0u);
  EXPECT_GT(by_points, 0u);
}

}  // namespace
