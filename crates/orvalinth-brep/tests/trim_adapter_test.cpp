#include "orvalinth_brep/trim_adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "brep_fixtures.hpp"
#include "stderr_capture.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep/trim_subdivide.hpp"
#include "orvalinth_brep/trims.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::EdgeId;
using orvalinth_brep::solid::Sample;
using orvalinth_brep::solid::Seed;
using orvalinth_brep::trimmed_brep::Adapter;
using orvalinth_brep::trimmed_brep::body_trims;
using orvalinth_brep::trimmed_brep::Curve2dTrim;
using orvalinth_brep::trimmed_brep::EdgeReadings;
using orvalinth_brep::trimmed_brep::EdgeTrim;
using orvalinth_brep::trimmed_brep::NeighbourPcurve;
using orvalinth_brep::trimmed_brep::NeighbourSurface;
using orvalinth_brep::trimmed_brep::OwnProjection;
using orvalinth_brep::trimmed_brep::Reading;
using orvalinth_brep::trimmed_brep::refine_edge;

geo::Curve line2(Vec2 a, Vec2 b) { return geo::Curve(geo::Line{{a.x, a.y, 0}, {b.x, b.y, 0}}); }

// ---- Edge readings ----------------------------------------------------------------------------

TEST(EdgeReadingsStore, SeedsFallBackToTheSurfacesLatestPoint) {
  EdgeReadings r;
  EXPECT_FALSE(r.seed(0, {1, 2, 3}));
  r.remember(0, {1, 2, 3}, {0.1, 0.2});
  r.remember(0, {4, 5, 6}, {0.3, 0.4});
  r.remember(0, {4, 5, 6}, {0.5, 0.6});  // the second value stays in both maps
  const struct {
    const char* what;
    std::uint64_t surface;
    Vec3 point;
    std::optional<Vec2> seed;
  } cases[] = {
      {"remembered point", 0, {1, 2, 3}, Vec2{0.1, 0.2}},
      {"remembered twice", 0, {4, 5, 6}, Vec2{0.5, 0.6}},
      {"another point: the surface's latest", 0, {7, 8, 9}, Vec2{0.5, 0.6}},
      {"negative zero is another point", 0, {-0.0, 0, 0}, Vec2{0.5, 0.6}},
      {"another surface", 1, {1, 2, 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.seed(c.surface, c.point), c.seed);
  }
  r.remember(2, {0, 0, 0}, {1, 1});
  EXPECT_EQ(r.seed(2, {-0.0, 0, 0}), (Vec2{1, 1}));
  EXPECT_EQ(r.seed(2, {0, 0, 0}), (Vec2{1, 1}));
}

TEST(EdgeReadingsStore, ARecordedReadingStays) {
  EdgeReadings r;
  Reading first{{Vec2{0, 0}}, {}};
  Reading second{{Vec2{1, 1}}, {}};
  EXPECT_EQ(r.record(3, 0, first)->uvs, first.uvs);
  EXPECT_EQ(r.record(3, 0, second)->uvs, first.uvs);
  EXPECT_EQ(r.reading(3, 0)->uvs, first.uvs);
  EXPECT_FALSE(r.reading(3, 1));
}

// The uses of an edge carry copies of one curve: copies share one set of remembered answers, a
// curve that differs in one bit of a knot, weight or point (or in -0.0 against 0.0) gets its own.
TEST(EdgeReadingsStore, CurveAnswersAreSharedByExactCopiesOnly) {
  using orvalinth::nurbs::curve::NurbsCurve;
  EdgeReadings r;
  const NurbsCurve original = closed_loop();
  const auto& shared = [&] {
    // The store keeps its own copy: the curve first asked about may go.
    const NurbsCurve first = original;
    return &r.curve_answers(first);
  }();
  const NurbsCurve copy = original;
  EXPECT_EQ(&r.curve_answers(copy), shared);
  EXPECT_TRUE(shared->answers_for(original));
  EXPECT_EQ(shared->nearest(original.point(5.0)), original.nearest_parameter(original.point(5.0)));

  auto nudged = [](NurbsCurve c, auto&& change) {
    change(c);
    return c;
  };
  const struct {
    const char* what;
    NurbsCurve curve;
  } others[] = {
      {"a knot one ulp off", nudged(original, [](NurbsCurve& c) { c.knots[5] = std::nextafter(c.knots[5], 99.0); })},
      {"a weight changed", nudged(original,
                                  [](NurbsCurve& c) {
                                    c.weights.assign(c.points.size(), 1.0);
                                    c.weights[3] = 1.5;
                                  })},
      {"a point one ulp off",
       nudged(original, [](NurbsCurve& c) { c.points[4].x = std::nextafter(c.points[4].x, 9.0); })},
      {"negative zero", nudged(original, [](NurbsCurve& c) { c.points[2].z = -0.0; })},
      {"another degree", nudged(original, [](NurbsCurve& c) { c.degree = 2; })},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    const auto& own = r.curve_answers(other.curve);
    EXPECT_NE(&own, shared);
    EXPECT_TRUE(own.answers_for(other.curve));
    EXPECT_FALSE(own.answers_for(original));
    EXPECT_EQ(&r.curve_answers(other.curve), &own);
  }
}

// The remembered answers are the plain computation's, bit for bit, on the first and every later
// question (points given as exact copies or as near ones).
TEST(EdgeReadingsStore, CurveAnswersMatchThePlainComputation) {
  using orvalinth::nurbs::curve::NurbsCurve;
  NurbsCurve open = closed_loop();
  open.points[9].z = 0.5;  // the ends no longer meet
  for (const NurbsCurve& curve : {closed_loop(), open}) {
    const orvalinth_brep::trimmed_brep::CurveAnswers answers(curve);
    const Vec3 far{0.3, -2.0, 0.1};
    for (int round = 0; round < 2; ++round) {
      for (double t : {3.0, 4.25, 7.5, 10.999, 11.0}) {
        const Vec3 p = curve.point(t) + Vec3{1e-3, 0, 0};
        EXPECT_EQ(std::bit_cast<std::uint64_t>(answers.nearest(p)),
                  std::bit_cast<std::uint64_t>(curve.nearest_parameter(p)));
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(answers.nearest(far)),
                std::bit_cast<std::uint64_t>(curve.nearest_parameter(far)));
    }
    const std::vector<Vec3> run{curve.point(9.0), curve.point(10.0), curve.point(11.0), curve.point(4.0)};
    EXPECT_EQ(orvalinth_brep::trimmed_brep::nurbs_extent(answers, run),
              orvalinth_brep::trimmed_brep::nurbs_extent(curve, run));
  }
  EXPECT_TRUE(orvalinth_brep::trimmed_brep::CurveAnswers(closed_loop()).closed());
  EXPECT_FALSE(orvalinth_brep::trimmed_brep::CurveAnswers(open).closed());
}

// An edge trim over `points` on `surface` (surface index 0).
EdgeTrim edge_trim(const std::vector<Vec3>& points, const geo::Surface& surface, EdgeReadings& readings,
                   std::optional<EdgeId> edge = 1, const geo::Curve* curve = nullptr) {
  EdgeTrim t;
  t.edge = edge;
  t.points = &points;
  t.readings = &readings;
  t.surface = &surface;
  t.curve = curve;
  return t;
}

TEST(EdgeReading, PlanesGiveZeroExcessPerSpan) {
  geo::Surface plane(geo::Plane{});
  EdgeReadings store;
  std::vector<Vec3> three{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  std::vector<Vec3> one{{0, 0, 0}};
  EdgeTrim t = edge_trim(three, plane, store);
  EXPECT_EQ(t.reading_from(plane, {std::nullopt, Vec2{5, 5}}).excess, (std::vector<double>{0, 0}));
  EdgeTrim single = edge_trim(one, plane, store);
  EXPECT_TRUE(single.reading_from(plane, {Vec2{0, 0}}).excess.empty());
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  EXPECT_TRUE(single.reading_from(cyl, {Vec2{0, 0}}).excess.empty());
}

// Surface points handed in with the parameter points stand for evaluating them: the reading is
// the same, and a missing entry is evaluated.
TEST(EdgeReading, GivenSurfacePointsReadAsEvaluatedOnes) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  std::vector<Vec3> stored;
  std::vector<std::optional<Vec2>> uvs;
  std::vector<std::optional<Vec3>> at;
  for (int i = 0; i <= 6; ++i) {
    Vec2 uv{0.25 * i, 0.3 * i};
    stored.push_back(cyl.point(uv.x, uv.y) + Vec3{0, 0, 1e-4});
    uvs.push_back(uv);
    at.push_back(i == 3 ? std::nullopt : std::optional(cyl.point(uv.x, uv.y)));
  }
  EdgeReadings store;
  EdgeTrim t = edge_trim(stored, cyl, store);
  t.reading_tolerance = 1e-3;
  const Reading evaluated = t.reading_from(cyl, uvs);
  const Reading given = t.reading_from(cyl, uvs, at);
  EXPECT_EQ(given.uvs, evaluated.uvs);
  EXPECT_EQ(given.excess, evaluated.excess);
  EXPECT_TRUE(std::any_of(given.excess.begin(), given.excess.end(), [](double e) { return e > 0; }));
}

// Every sample inside a sampled use is the surface point at its parameter point (wrapped into
// the domain on a closed spline surface), bit for bit: points the placement evaluated already are
// reused only where the poles and the branch left their parameters alone.
TEST(EdgeTrimSampling, InnerSamplesAreTheSurfaceAtTheirParameters) {
  const geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 2.0});
  const geo::Surface tube = nurbs_tube(1.0, 2.0);
  const geo::Surface bump(bump_patch());
  auto helix = [](double from, double to, double r, double z0, double rise) {
    std::vector<Vec3> out;
    for (int i = 0; i <= 12; ++i) {
      double a = from + (to - from) * i / 12.0;
      out.push_back({r * std::cos(a), r * std::sin(a), z0 + rise * i / 12.0});
    }
    return out;
  };
  std::vector<Vec3> meridian;  // over the sphere's north pole
  for (int i = 0; i <= 12; ++i) {
    double a = pi / 4 + pi / 2 * i / 12.0;
    meridian.push_back({2 * std::cos(a), 0, 2 * std::sin(a)});
  }
  std::vector<Vec3> on_bump;
  for (int i = 0; i <= 12; ++i) on_bump.push_back(bump.point(0.1 + 0.06 * i, 0.2 + 0.05 * i));
  const struct {
    const char* what;
    const geo::Surface* surface;
    std::vector<Vec3> points;
  } cases[] = {
      {"helix on a cylinder", &cyl, helix(0.3, 2.5, 1.0, 0.0, 1.0)},
      {"helix across a spline tube's seam", &tube, helix(-1.0, 1.2, 1.0, 0.2, 1.5)},
      {"helix once round a spline tube", &tube, helix(0.5, 0.5 + 2 * pi - 0.3, 1.0, 0.1, 1.0)},
      {"meridian over a sphere's pole", &sphere, meridian},
      {"diagonal on a spline patch", &bump, on_bump},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const geo::Surface& s = *c.surface;
    EdgeReadings store;
    EdgeTrim t = edge_trim(c.points, s, store);
    Seed seed;
    const std::vector<Sample> samples = t.sampled(seed, 1e-3);
    ASSERT_GE(samples.size(), c.points.size());
    const auto [cu, cv] = s.is_elementary() ? std::pair{false, false} : s.closed();
    for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
      const Vec2 w = orvalinth_brep::period::into_domain(s, cu, cv, samples[i].uv);
      ASSERT_TRUE(orvalinth_brep::solid::same_point(samples[i].point, s.point(w.x, w.y))) << "sample " << i;
    }
  }
}

// A use sampled again answers as the sampling worked out anew does, bit for bit, samples and the
// seed it leaves: the kept answer serves only the same seed and tolerance.
TEST(EdgeTrimSampling, SamplingAgainAnswersAsSamplingAnew) {
  const geo::Surface tube = nurbs_tube(1.0, 2.0);
  const geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  std::vector<Vec3> helix;
  for (int i = 0; i <= 12; ++i) {
    const double a = -1.0 + 2.2 * i / 12.0;
    helix.push_back({std::cos(a), std::sin(a), 0.2 + 1.5 * i / 12.0});
  }
  const auto same = [](const std::vector<Sample>& a, const std::vector<Sample>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::memcmp(&a[i].uv, &b[i].uv, sizeof(Vec2)) != 0 ||
          std::memcmp(&a[i].point, &b[i].point, sizeof(Vec3)) != 0)
        return false;
    return true;
  };
  const auto same_seed = [](const Seed& a, const Seed& b) {
    return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(Vec2)) == 0);
  };
  // Seeds on two branches of the closed direction and two tolerances, asked in turn of one use:
  // each ask differs from the one before in the seed only or in the tolerance only.
  const Seed none, above = Vec2{-1.0 + 2 * pi, 0.2}, below = Vec2{-1.0, 0.2};
  const std::pair<Seed, double> asks[] = {{none, 1e-3},  {none, 1e-2},  {above, 1e-2}, {below, 1e-2},
                                          {below, 1e-3}, {above, 1e-3}, {none, 1e-3},  {below, 1e-3},
                                          {below, 1e-2}, {none, 1e-2}};
  for (const geo::Surface* s : {&tube, &cyl}) {
    EdgeReadings store;
    EdgeTrim trim = edge_trim(helix, *s, store);
    std::size_t differing = 0;
    std::vector<Sample> previous;
    Seed previous_left;
    for (std::size_t k = 0; k < std::size(asks); ++k) {
      const auto& [given, x] = asks[k];
      SCOPED_TRACE(testing::Message() << (s == &tube ? "spline tube" : "cylinder") << " ask " << k);
      Seed seed_kept = given, seed_anew = given, seed_again = given;
      const std::vector<Sample> got = trim.sampled(seed_kept, x);
      const std::vector<Sample> expected = trim.sampled_anew(seed_anew, x);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(same(got, expected));
      EXPECT_TRUE(same_seed(seed_kept, seed_anew));
      EXPECT_TRUE(same(trim.sampled(seed_again, x), expected));
      EXPECT_TRUE(same_seed(seed_again, seed_anew));
      if (!same(got, previous) || !same_seed(seed_kept, previous_left)) ++differing;
      previous = got;
      previous_left = seed_kept;
    }
    // On the spline tube each answer differs from the one before, so an answer kept for one ask
    // and handed to the next shows (the cylinder answers some seeds alike).
    if (s == &tube) {
      EXPECT_EQ(differing, std::size(asks));
    }
  }
}

TEST(EdgeReading, RecordedOnceInStoredOrderAndOnlyWithAnEdgeId) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  std::vector<Vec3> stored;
  for (int i = 0; i <= 4; ++i) stored.push_back(cyl.point(0.2 * i, 0.5));
  EdgeReadings store;
  EdgeTrim reversed = edge_trim(stored, cyl, store);
  reversed.reversed = true;
  Seed seed;
  auto samples = reversed.sampled(seed, 1e-3);
  ASSERT_GE(samples.size(), 5u);
  // Loop direction: from the last stored point to the first.
  EXPECT_EQ(samples.front().point, stored.back());
  EXPECT_EQ(samples.back().point, stored.front());
  auto reading = store.reading(1, 0);
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->uvs.size(), 5u);
  for (int i = 0; i <= 4; ++i) EXPECT_NEAR(reading->uvs[i]->x, 0.2 * i, 1e-12);
  EXPECT_EQ(reading->excess.size(), 4u);
  // The ends are remembered for edges meeting at them.
  EXPECT_NEAR(store.seed(0, stored.front())->x, 0, 1e-12);
  EXPECT_NEAR(store.seed(0, stored.back())->x, 0.8, 1e-12);

  // A second face on the same surface finds the reading and records nothing new.
  EdgeTrim again = edge_trim(stored, cyl, store);
  seed.reset();
  again.sampled(seed, 1e-3);
  EXPECT_EQ(store.reading(1, 0), reading);
  EXPECT_EQ(store.reading_count(), 1u);

  EdgeReadings empty;
  EdgeTrim anonymous = edge_trim(stored, cyl, empty, std::nullopt);
  seed.reset();
  EXPECT_FALSE(anonymous.sampled(seed, 1e-3).empty());
  EXPECT_EQ(empty.reading_count(), 0u);
}

// ---- Edge trims -------------------------------------------------------------------------------

TEST(EdgeTrimSamples, TooFewPointsSampleToNothing) {
  geo::Surface plane(geo::Plane{});
  EdgeReadings store;
  for (std::size_t n : {0u, 1u}) {
    std::vector<Vec3> points(n, Vec3{0.5, 0.5, 0});
    Adapter a(edge_trim(points, plane, store));
    Seed seed = Vec2{7, 7};
    EXPECT_TRUE(a.samples(seed, 1e-3).empty());
    EXPECT_TRUE(a.samples_for_matching(seed, 1e-3).empty());
    EXPECT_EQ(seed, (Vec2{7, 7}));
  }
}

TEST(EdgeTrimSamples, ParameterCurveEndOverridesTheSeed) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  std::vector<Vec3> stored{cyl.point(0.1, 0.5), cyl.point(0.3, 0.5), cyl.point(0.5, 0.5)};
  const double turn = 2 * pi;
  geo::Curve pcurve = line2({turn + 0.5, 0.5}, {turn + 0.1, 0.5});  // runs the other way
  EdgeReadings store;
  EdgeTrim without = edge_trim(stored, cyl, store, std::nullopt);
  EdgeTrim with = without;
  with.pcurve = &pcurve;
  with.t0 = 0;
  with.t1 = 1;
  Seed seed = Vec2{0.1, 0.5};
  auto plain = without.sampled(seed, 1e-3);
  EXPECT_NEAR(plain.front().uv.x, 0.1, 1e-12);
  seed = Vec2{0.1, 0.5};
  auto guided = with.sampled(seed, 1e-3);
  EXPECT_NEAR(guided.front().uv.x, turn + 0.1, 1e-12);  // the t1 end lies nearer the first point
  EXPECT_NEAR(seed->x, turn + 0.5, 1e-12);
}

TEST(EdgeTrimSamples, EndsSnapOntoTheStoredPoints) {
  geo::Surface plane(geo::Plane{geo::Frame{}});
  // The first stored point lies a little off the plane: its sample keeps the projected
  // parameters and takes the stored point exactly when within the tolerance.
  const struct {
    double off;
    bool snapped;
  } cases[] = {{0.5e-3, true}, {2e-3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.off);
    std::vector<Vec3> stored{{0, 0, c.off}, {1, 0, 0}};
    EdgeReadings store;
    EdgeTrim t = edge_trim(stored, plane, store);
    Seed seed;
    auto s = t.sampled(seed, 1e-3);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.front().point == stored.front(), c.snapped);
    EXPECT_EQ(s.front().uv, (Vec2{0, 0}));
    EXPECT_EQ(s.back().point, stored.back());
  }
}

TEST(EdgeTrimSamples, ContinuesTheSeedsBranchOnAClosedNurbsSurface) {
  geo::Surface tube = nurbs_tube(1.0, 2.0);  // u over [0, 4], closed in u
  // Across the seam at angle 0 (u = 0 and u = 4), stored from below it.
  std::vector<Vec3> stored;
  for (int i = -3; i <= 3; ++i) stored.push_back({std::cos(0.1 * i), std::sin(0.1 * i), 1.0});
  EdgeReadings store;
  EdgeTrim t = edge_trim(stored, tube, store, std::nullopt);
  Seed seed = Vec2{3.8, 1.0};
  auto s = t.sampled(seed, 1e-4);
  ASSERT_GE(s.size(), 7u);
  EXPECT_LT(s.front().uv.x, 4.0);
  EXPECT_GT(s.back().uv.x, 4.0);
  for (std::size_t i = 1; i < s.size(); ++i) {
    EXPECT_GT(s[i].uv.x, s[i - 1].uv.x);
    EXPECT_LT(s[i].uv.x - s[i - 1].uv.x, 0.5);
  }
  EXPECT_EQ(seed, s.back().uv);
}

TEST(EdgeTrimTwists, PlanesNeverTwist) {
  geo::Surface plane(geo::Plane{});
  std::vector<Vec3> stored{{0, 0, 0}, {1, 0, 0}};
  EdgeReadings store;
  EdgeTrim t = edge_trim(stored, plane, store);
  t.neighbours = {{1, &plane}};
  EXPECT_FALSE(t.twists_between({0, 0, 0}, {1, 0, 0}, 1e-3));
  EXPECT_EQ(t.hints.size(), 2u);
}

// ---- Edge refinement --------------------------------------------------------------------------


struct QuarterCircleEdge {
  geo::Surface cyl{geo::Cylinder{geo::Frame{}, 1.0}};
  geo::Curve circle{geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}}};
  std::vector<Vec3> stored;
  EdgeReadings store;

  explicit QuarterCircleEdge(int spans) {
    for (int i = 0; i <= spans; ++i) stored.push_back(circle.point(pi / 2 * i / spans));
  }
  EdgeTrim trim() { return edge_trim(stored, cyl, store, 1, &circle); }
};

TEST(RefineEdge, KeepsOrReplacesTheStoredPoints) {
  {
    // A quarter circle of four chords is too coarse for 1e-3: resampled along the circle, with
    // the stored end points exactly at both ends.
    QuarterCircleEdge e(4);
    EdgeTrim t = e.trim();
    t.reading_tolerance = 1e-3;
    auto refined = refine_edge(t, 1e-3);
    ASSERT_TRUE(refined);
    EXPECT_GT(refined->size(), 5u);
    EXPECT_EQ(refined->front(), e.stored.front());
    EXPECT_EQ(refined->back(), e.stored.back());
    for (std::size_t i = 1; i + 1 < refined->size(); ++i) EXPECT_NEAR((*refined)[i].length(), 1, 1e-12);
    // Joined: every stored point stays in the refined list.
    t.joined = true;
    auto kept = refine_edge(t, 1e-3);
    ASSERT_TRUE(kept);
    for (const Vec3& p : e.stored) EXPECT_NE(std::find(kept->begin(), kept->end(), p), kept->end());
  }
  {
    // Fine enough already.
    QuarterCircleEdge e(64);
    EdgeTrim t = e.trim();
    t.reading_tolerance = 1e-3;
    EXPECT_FALSE(refine_edge(t, 1e-3));
  }
  geo::Surface plane(geo::Plane{});
  EdgeReadings store;
  const geo::Curve line(geo::Line{{0, 0, 0}, {1, 0, 0}});
  const geo::Curve circle(geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}});
  const geo::Curve trimmed(geo::Trimmed(true, circle));
  const geo::Curve sampled(geo::Sampled{{{0, 0, 0}, {1, 0, 0}}, {0, 1}});
  std::vector<Vec3> straight{{0, 0, 0}, {1, 0, 0}};
  std::vector<Vec3> diametric{{1, 0, 0}, {-1, 0, 0}};
  std::vector<Vec3> arc{{1, 0, 0}, {std::sqrt(0.5), std::sqrt(0.5), 0}, {0, 1, 0}};
  const struct {
    const char* what;
    const std::vector<Vec3>* points;
    const geo::Curve* curve;
  } kept[] = {
      {"a line on planar faces", &straight, &line},
      {"a two-point half circle", &diametric, &circle},
      {"a trimmed curve", &arc, &trimmed},
      {"a sampled curve", &straight, &sampled},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(refine_edge(edge_trim(*c.points, plane, store, 1, c.curve), 1e-6));
  }
}

// A hairpin tip between two stored points: a flat ellipse whose stored points, even in angle,
// leave out its tip at angle 0. The stored chords' middles lie beside the exact curve's way into
// the turn, so only the other way round (the curve's distance from the stored chords) shows that
// the tip is missing.
TEST(RefineEdge, AHairpinTipLeftOutOfTheStoredPointsIsPutBack) {
  const geo::Surface plane(geo::Plane{});
  const geo::Curve flat(geo::Ellipse{10, 1e-4, {-1, 1}, geo::Frame{}});
  EdgeReadings store;
  std::vector<Vec3> stored;
  for (const double t : {-1.0, -0.6, -0.2, 0.2, 0.6, 1.0}) stored.push_back(flat.point(t));
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "joined" : "not joined");
    EdgeTrim t = edge_trim(stored, plane, store, 1, &flat);
    t.joined = joined;
    const auto refined = refine_edge(t, 1e-3);
    ASSERT_TRUE(refined);
    double tip = 0;
    for (const Vec3& q : *refined) tip = std::fmax(tip, q.x);
    EXPECT_NEAR(tip, 10, 1e-3);
  }
  // The same ellipse sampled finely enough is kept as stored.
  std::vector<Vec3> fine;
  for (int i = 0; i <= 400; ++i) fine.push_back(flat.point(-1 + i / 200.0));
  EXPECT_FALSE(refine_edge(edge_trim(fine, plane, store, 1, &flat), 1e-3));
}

// The placement of a replacement takes over the refinement's projections where point and hint
// repeat: each record must be exactly what the projection gives, its point the surface there,
// and the hints must chain as the placement chains them (each from the answer before).
TEST(RefineEdge, ReportsItsOwnProjectionsAsTheSurfaceGivesThem) {
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "joined" : "not joined");
    QuarterCircleEdge e(4);
    EdgeTrim t = e.trim();
    t.reading_tolerance = 1e-3;
    t.joined = joined;
    std::vector<OwnProjection> made{{{9, 9, 9}, std::nullopt, std::nullopt, std::nullopt}};  // replaced
    auto refined = refine_edge(t, 1e-3, nullptr, &made);
    ASSERT_TRUE(refined);
    ASSERT_EQ(made.size(), refined->size());
    const auto bits = [](const Vec3& p) { return std::bit_cast<std::array<std::uint64_t, 3>>(p); };
    for (std::size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(i);
      // The ends take the stored points after the projections.
      if (i > 0 && i + 1 < made.size()) {
        EXPECT_EQ(bits(made[i].point), bits((*refined)[i]));
      }
      EXPECT_EQ(made[i].hint.has_value(), i > 0);
      if (i > 0 && made[i - 1].uv) {
        EXPECT_EQ(*made[i].hint, *made[i - 1].uv);
      }
      const auto again = e.cyl.project_hint(made[i].point, made[i].hint);
      ASSERT_TRUE(again);
      ASSERT_TRUE(made[i].uv);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(again->x), std::bit_cast<std::uint64_t>(made[i].uv->x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(again->y), std::bit_cast<std::uint64_t>(made[i].uv->y));
      ASSERT_TRUE(made[i].at);
      EXPECT_EQ(bits(*made[i].at), bits(e.cyl.point(made[i].uv->x, made[i].uv->y)));
    }
  }
}

TEST(RefineEdge, JoinedEdgeAcrossTheSeamOfAClosedCurve) {
  // A closed cubic B-spline (domain [3, 11]) and stored points on it that run across its seam.
  const geo::Curve loop(closed_loop());
  const auto& nurbs = std::get<orvalinth::nurbs::curve::NurbsCurve>(loop);
  geo::Surface plane(geo::Plane{});
  std::vector<Vec3> stored;
  for (double t : {9.0, 10.0, 10.5, 11.0, 3.5, 4.0, 5.0}) stored.push_back(nurbs.point(t));
  EdgeReadings store;
  EdgeTrim t = edge_trim(stored, plane, store, 1, &loop);
  t.joined = true;
  t.reading_tolerance = 1e-4;
  auto refined = refine_edge(t, 1e-4);
  ASSERT_TRUE(refined);
  // Every stored point stays, in order, and everything between lies on the curve.
  std::size_t next = 0;
  for (const Vec3& p : *refined) {
    if (next < stored.size() && p == stored[next]) ++next;
    EXPECT_LT(nurbs.point(nurbs.nearest_parameter(p)).distance(p), 1e-9);
  }
  EXPECT_EQ(next, stored.size());
  for (std::size_t i = 0; i + 1 < refined->size(); ++i)
    EXPECT_LT((*refined)[i].distance((*refined)[i + 1]), 0.2);  // no jump across the loop
}

[[noreturn]] void refine_traces_in_child() {
  setenv("ORVALINTH_MESHDBG", "3", 1);
  orvalinth_brep::meshdbg::set_current_face(3);
  QuarterCircleEdge e(64);
  e.stored[5] = e.stored[5] * 1.01;  // 0.01 off the curve; the gate is 2 (0 + 1e-3)
  EdgeTrim t = e.trim();
  t.reading_tolerance = 1e-3;
  std::string off = stderr_capture::captured([&] { (void)refine_edge(t, 1e-3); });
  QuarterCircleEdge fine(64);
  EdgeTrim u = fine.trim();
  u.reading_tolerance = 1e-3;
  std::string kept = stderr_capture::captured([&] { (void)refine_edge(u, 1e-3); });
  const std::string head = "[meshdbg face 3] refine edge (1.00000 0.00000 0.00000) .. (0.00000 1.00000 0.00000): ";
  const std::string off_head = head + "kept as stored -- stored point 5 stands ";
  const std::string off_tail = " off the exact curve (over 2e-3), the curve says nothing of this edge\n";
  bool ok = off.starts_with(off_head) && off.ends_with(off_tail) &&
            kept == head + "kept as stored (65 points): fine enough and no face twists along it\n";
  if (ok) {
    // The distance in exponent form, about the 0.01 the point was moved.
    std::string number = off.substr(off_head.size(), off.size() - off_head.size() - off_tail.size());
    ok = number.find('e') != std::string::npos && std::abs(std::stod(number) - 0.01) < 1e-3;
  }
  if (!ok) {
    std::fputs(off.c_str(), stdout);
    std::fputs(kept.c_str(), stdout);
  }
  std::exit(ok ? 0 : 1);
}

TEST(RefineEdgeDeathTest, TracesItsDecisions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refine_traces_in_child(), ::testing::ExitedWithCode(0), "");
}

// ---- Parameter-curve trims --------------------------------------------------------------------

TEST(Curve2dTrimSamples, FollowsTheCurveInLoopDirection) {
  geo::Surface plane(geo::Plane{});
  geo::Curve pcurve = line2({0, 0}, {1, 0.5});
  EdgeReadings store;
  Curve2dTrim t;
  t.edge = 2;
  t.readings = &store;
  t.surface = &plane;
  t.t0 = 0;
  t.t1 = 1;
  Seed seed = Vec2{9, 9};
  EXPECT_TRUE(t.samples(seed, 1e-3).empty());  // no curve
  EXPECT_EQ(seed, (Vec2{9, 9}));
  t.pcurve = &pcurve;
  t.reversed = true;
  auto s = t.samples(seed, 1e-3);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.front().uv, (Vec2{1, 0.5}));
  EXPECT_EQ(seed, (Vec2{0, 0}));
  // All faces planar: no twist pass, the store stays untouched.
  t.neighbours = {{1, &plane}};
  t.neighbour_pcurves = {{&pcurve, 0, 1}};
  s = t.samples(seed, 1e-3);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_FALSE(store.seed(0, s.front().point));
  EXPECT_FALSE(Adapter(t).oriented());
}

TEST(Curve2dTrimSamples, EndsSnapWithinTheLargerTolerance) {
  geo::Surface plane(geo::Plane{});
  geo::Curve pcurve = line2({0, 0}, {1, 0});
  EdgeReadings store;
  Curve2dTrim t;
  t.readings = &store;
  t.surface = &plane;
  t.pcurve = &pcurve;
  t.t1 = 1;
  t.tolerance = 0.01;
  t.ends = std::pair{Vec3{0, 0.005, 0}, Vec3{1, 0.05, 0}};
  Seed seed;
  auto s = t.samples(seed, 1e-3);
  EXPECT_EQ(s.front().point, (Vec3{0, 0.005, 0}));
  EXPECT_EQ(s.back().point, (Vec3{1, 0, 0}));
  EXPECT_EQ(s.back().uv, (Vec2{1, 0}));
}

// A parameter-curve trim of edge 4 over [0, t1] of `pcurve` on `surface`.
Curve2dTrim curve_trim(const geo::Surface& surface, const geo::Curve& pcurve, double t1, EdgeReadings& store) {
  Curve2dTrim t;
  t.edge = 4;
  t.readings = &store;
  t.surface = &surface;
  t.pcurve = &pcurve;
  t.t1 = t1;
  return t;
}

// A parameter polyline whose 70 steps each wind a thousand times round a cylinder: each step is
// cut into quarter turns and each quarter turn halved, 2.3 million samples in all, until the cuts
// and the samples reach their bounds; the samples still run from the curve's first point to its
// last.
TEST(Curve2dTrimSamples, AWindingPolylineStaysWithinTheBounds) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Sampled zigzag;
  for (int k = 0; k <= 70; ++k) {
    zigzag.points.push_back({k % 2 == 0 ? 0.0 : 1e4, 0.01 * k, 0});
    zigzag.params.push_back(k);
  }
  const geo::Curve pcurve(zigzag);
  EdgeReadings store;
  const Curve2dTrim t = curve_trim(cylinder, pcurve, 70, store);
  Seed seed;
  const auto s = t.samples(seed, 1e-3);
  ASSERT_FALSE(s.empty());
  EXPECT_LT(s.size(), 400000u);
  EXPECT_GT(s.size(), 65536u);
  EXPECT_EQ(s.front().uv, (Vec2{0, 0}));
  EXPECT_EQ(s.back().uv, (Vec2{zigzag.points.back().x, zigzag.points.back().y}));
}

// A straight parameter line that winds twice around a cylinder (a helix in space) has its ends and
// its middle on one generator: the samples still follow the helix rather than the chord.
TEST(Curve2dTrimSamples, ALineWindingAroundACylinderFollowsTheHelix) {
  const double two_pi = 2 * std::numbers::pi;
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Curve pcurve = line2({0.1, 0}, {0.1 + 2 * two_pi, 1});
  EdgeReadings store;
  Curve2dTrim t = curve_trim(cyl, pcurve, 1, store);
  Seed seed;
  const auto s = t.samples(seed, 0.05);
  ASSERT_GE(s.size(), 2u);
  double length = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) length += s[i].point.distance(s[i + 1].point);
  const double helix = std::sqrt(2 * two_pi * 2 * two_pi + 1);
  EXPECT_NEAR(length, helix, 0.02 * helix);
  EXPECT_EQ(s.front().uv, (Vec2{0.1, 0}));
  EXPECT_EQ(s.back().uv, (Vec2{0.1 + 2 * two_pi, 1}));
}

TEST(Curve2dTrimSamples, HalvesWhereTheFaceTwists) {
  // A steep helix on a cylinder: the chord subdivision alone leaves pieces across which the
  // normal turns by more than 15 degrees; the twist pass adds samples between them.
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Curve helix = line2({0, 0}, {pi / 2, 3});
  EdgeReadings store;
  Curve2dTrim t = curve_trim(cyl, helix, 1, store);
  const double tol = 0.05;
  Seed seed;
  auto with = t.samples(seed, tol);
  std::vector<Sample> plain;
  orvalinth_brep::solid::PointFn point = [&](const Vec2& q) { return cyl.point(q.x, q.y); };
  Sample a{{0, 0}, point({0, 0})}, b{{pi / 2, 3}, point({pi / 2, 3})};
  orvalinth_brep::solid::subdivide_trim(point, a, b, 8, plain, tol);
  plain.push_back(b);
  EXPECT_GT(with.size(), plain.size());
  std::size_t k = 0;
  for (const Sample& s : with)
    if (k < plain.size() && s == plain[k]) ++k;
  EXPECT_EQ(k, plain.size());  // every chord sample stays, in order
  for (std::size_t i = 1; i < with.size(); ++i) EXPECT_GT(with[i].uv.x, with[i - 1].uv.x);
  for (const Sample& s : with) EXPECT_NEAR(cyl.point(s.uv.x, s.uv.y).distance(s.point), 0, 1e-12);
}

TEST(Curve2dTrimSamples, APolylineEndingOnARepeatedPointIsRebuiltOnce) {
  // The steep helix again, given as a sampled curve whose last point repeats: the rebuild walks
  // its segments to the last one and appends the last sample once, as the chord samples have it.
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Curve helix(geo::Sampled{{{0, 0, 0}, {pi / 4, 1.5, 0}, {pi / 2, 3, 0}, {pi / 2, 3, 0}}, {0, 1, 2, 3}});
  EdgeReadings store;
  Curve2dTrim t = curve_trim(cyl, helix, 3, store);
  Seed seed;
  auto s = t.samples(seed, 0.05);
  ASSERT_GE(s.size(), 4u);
  const Vec2 end{pi / 2, 3};
  std::size_t at_end = 0;
  for (const Sample& x : s) at_end += x.uv == end ? 1 : 0;
  EXPECT_EQ(at_end, 2u);  // the repeated polyline point and the last sample
  EXPECT_EQ(s.back().uv, end);
  EXPECT_EQ(seed, end);
}

// A circle in a plane's parameters, the cap of a cylinder: the surface is flat under every chord,
// so only the curve itself can tell how far a chord sags. Every chord stays within the tolerance
// of the circle, whatever the radius and the direction of travel, and the samples lie on it.
TEST(Curve2dTrimSamples, ACurveOnAPlaneIsSampledToTheTolerance) {
  const double two_pi = 2 * std::numbers::pi;
  geo::Surface plane(geo::Plane{});
  const struct {
    double radius, tol, t0, t1;
    bool reversed;
  } cases[] = {
      {10, 0.02, 0, two_pi, false}, {10, 0.02, 0, two_pi, true}, {0.005, 1e-6, 0, two_pi, false},
      {1e3, 0.5, 1, 2.5, false},    {1, 1e-4, 0, two_pi, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.radius) + " " + std::to_string(c.tol));
    geo::Curve circle(geo::Circle{c.radius, {0, two_pi}, geo::Frame{}});
    EdgeReadings store;
    Curve2dTrim t = curve_trim(plane, circle, c.t1, store);
    t.t0 = c.t0;
    t.reversed = c.reversed;
    Seed seed;
    const auto s = t.samples(seed, c.tol);
    ASSERT_GE(s.size(), 17u);
    const Vec3 first = circle.point(c.reversed ? c.t1 : c.t0), last = circle.point(c.reversed ? c.t0 : c.t1);
    EXPECT_EQ(s.front().uv, (Vec2{first.x, first.y}));
    EXPECT_EQ(s.back().uv, (Vec2{last.x, last.y}));
    double worst = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      EXPECT_NEAR(s[i].point.length(), c.radius, 1e-9 * c.radius);
      // The sag of a chord of a circle: r - sqrt(r^2 - (chord / 2)^2).
      const double half = s[i].point.distance(s[i + 1].point) / 2;
      worst = std::max(worst, c.radius - std::sqrt(c.radius * c.radius - half * half));
    }
    EXPECT_LE(worst, std::max(c.tol, 1e-9) * 1.0001);
  }
}

TEST(Curve2dTrimTwists, PlanesAndShortChordsNeverTwist) {
  geo::Surface plane(geo::Plane{});
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  EdgeReadings store;
  Curve2dTrim t;
  t.readings = &store;
  t.surface = &plane;
  t.neighbours = {{1, &plane}};
  EXPECT_FALSE(t.twists_between({0, 0, 0}, {1, 0, 0}, 1e-3));
  EXPECT_EQ(t.hints.size(), 2u);
  t.neighbours = {{1, &cyl}};
  Vec3 a = cyl.point(0, 0), b = cyl.point(1.5, 1.5);
  EXPECT_TRUE(t.twists_between(a, b, 1e-3));
  EXPECT_TRUE(t.hints[1]);
  EXPECT_FALSE(t.twists_between(a, cyl.point(1e-4, 1e-4), 1e-3));  // not longer than the tolerance
}

// ---- The interface ----------------------------------------------------------------------------

TEST(TrimInterface, StraightLooksThroughTrimmedWrappers) {
  geo::Surface plane(geo::Plane{});
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  const geo::Curve line(geo::Line{{0, 0, 0}, {1, 0, 0}});
  const geo::Curve twice(geo::Trimmed(true, geo::Curve(geo::Trimmed(false, line))));
  const geo::Curve circle(geo::Trimmed(true, geo::Curve(geo::Circle{1.0, {0, 1}, geo::Frame{}})));
  std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}};
  EdgeReadings store;
  const struct {
    const char* what;
    const geo::Curve* curve;
    bool straight;
  } edges[] = {{"line in two wrappers", &twice, true}, {"circle", &circle, false}, {"no curve", nullptr, false}};
  for (const auto& c : edges) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Adapter(edge_trim(points, plane, store, 1, c.curve)).straight(), c.straight);
  }
  Curve2dTrim on_plane;
  on_plane.surface = &plane;
  on_plane.pcurve = &twice;
  EXPECT_TRUE(Adapter(on_plane).straight());
  Curve2dTrim on_cylinder = on_plane;
  on_cylinder.surface = &cyl;
  EXPECT_FALSE(Adapter(on_cylinder).straight());
}

TEST(TrimInterface, MatchingReadingEqualsTheSampling) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  const geo::Curve circle(geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}});
  std::vector<Vec3> stored;
  for (int i = 0; i <= 4; ++i) stored.push_back(circle.point(pi / 2 * i / 4));
  EdgeReadings s1, s2;
  Adapter a(edge_trim(stored, cyl, s1, 1, &circle)), b(edge_trim(stored, cyl, s2, 1, &circle));
  Seed seed_a = Vec2{0, 0}, seed_b = Vec2{0, 0};
  EXPECT_EQ(a.samples(seed_a, 1e-3), b.samples_for_matching(seed_b, 1e-3));
  EXPECT_EQ(seed_a, seed_b);
}

TEST(BodyTrims, BadIndicesBecomeAbsentTrims) {
  TrimmedBrep body = cylinder(1.0, 2.0);
  body.oriented = true;
  body.faces.push_back(TrimmedFace{99, {0}, false});          // no such surface
  body.faces.push_back(TrimmedFace{0, {0, 77}, false});       // no such loop
  body.loops.push_back(TrimmedLoop{{0, 555}, LoopKind::outer});  // no such trim
  body.faces.push_back(TrimmedFace{0, {body.loops.size() - 1}, false});
  LoopTrim bad;
  bad.pcurve = 1000;
  bad.points = 1000;
  bad.curve = 1000;
  bad.edge = 0;
  body.trims.push_back(bad);
  body.loops.push_back(TrimmedLoop{{body.trims.size() - 1}, LoopKind::outer});
  body.faces.push_back(TrimmedFace{0, {body.loops.size() - 1}, false});
  EdgeReadings store;
  auto trims = body_trims(body, store);
  ASSERT_EQ(trims.faces.size(), 6u);  // the face without a surface is left out
  EXPECT_EQ(trims.faces[3].loops.size(), 1u);
  EXPECT_EQ(trims.faces[4].loops[0].trims.size(), 1u);
  const auto& absent = trims.faces[5].loops[0].trims[0];
  Seed seed;
  EXPECT_TRUE(absent.samples(seed, 1e-3).empty());
  EXPECT_FALSE(absent.oriented());  // a parameter-curve trim without its curve
  // Real uses: edge trims where stored points exist, with the body's flag.
  EXPECT_TRUE(trims.faces[0].loops[0].trims[0].oriented());
  EXPECT_EQ(trims.faces[0].loops[0].trims.size(), 4u);
}

TEST(BodyTrims, StoredEndsFollowTheLoopDirection) {
  // A box known by pcurves only, with stored end points for every use, kept in the edge's
  // direction and a hair off the vertices: the edge's start 1e-4 above its vertex, its end 2e-4.
  // The samples of each use start and end on the stored points of the ends the loop meets.
  PolyOptions options;
  options.points = false;
  options.curves = false;
  TrimmedBrep body = box(1.0, options);
  const Vec3 start_off{0, 0, 1e-4}, end_off{0, 0, 2e-4};
  for (const auto& face : body.faces) {
    const auto& surface = *body.surfaces[*face.surface];
    for (Index l : face.loops)
      for (Index t : body.loops[l].trims) {
        const LoopTrim& lt = body.trims[t];
        Vec3 a = body.pcurves[*lt.pcurve]->point(lt.t0), b = body.pcurves[*lt.pcurve]->point(lt.t1);
        body.trim_ends[t] = {surface.point(a.x, a.y) + start_off, surface.point(b.x, b.y) + end_off};
      }
  }
  EdgeReadings store;
  auto trims = body_trims(body, store);
  std::size_t reversed = 0;
  for (const auto& face : trims.faces)
    for (const auto& loop : face.loops)
      for (const auto& adapter : loop.trims) {
        const auto& c = std::get<Curve2dTrim>(adapter.kind());
        Seed seed;
        auto s = c.samples(seed, 1e-3);
        ASSERT_GE(s.size(), 2u);
        Vec3 first = s.front().point - face.surface->point(s.front().uv.x, s.front().uv.y);
        Vec3 last = s.back().point - face.surface->point(s.back().uv.x, s.back().uv.y);
        EXPECT_NEAR(first.distance(c.reversed ? end_off : start_off), 0, 1e-12);
        EXPECT_NEAR(last.distance(c.reversed ? start_off : end_off), 0, 1e-12);
        reversed += c.reversed ? 1 : 0;
      }
  EXPECT_GT(reversed, 0u);
}

}  // namespace
