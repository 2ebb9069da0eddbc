/*
 * Checks how point runs are thinned and how parameter lists are refined until chords follow a
 * curve. The thinning tests compare exact kept points, then test random runs against a distance
 * measured independently by line_distance. The refinement tests pass in an evaluator and a
 * midpoint function as lambdas, so they can count calls as well as inspect the returned parameter
 * and point pairs. Each test builds its own input, so their order does not matter.
 */
#include "orvalinth/polyline.hpp"

#include <numbers>
#include <gtest/gtest.h>

#include <cmath>

#include "nurbs_random.hpp"

namespace {

using orvalinth::math::Vec3;
namespace flatten = orvalinth::flatten;

using std::numbers::pi;

// Measures to the infinite line through a and b, not to the segment between them. The cross
// product's length is the chord length times the perpendicular distance, hence the division. When
// a and b nearly coincide there is no direction to use, so the plain distance to a is returned.
double line_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
  Vec3 chord = b - a;
  double l = chord.length();
  return l > 1e-12 ? (p - a).cross(chord).length() / l : (p - a).length();
}

TEST(Simplify, KeptPointsPerTolerance) {
  const struct {
    const char* name;
    std::vector<Vec3> points;
    // Zero and negative values are covered too: an interior point at distance 0 is dropped even at
    // -1, while both ends stay.
    double tolerance;
    std::vector<Vec3> kept;
  } cases[] = {
      {"empty", {}, 0.1, {}},
      {"one point", {{1, 2, 3}}, 0.1, {{1, 2, 3}}},
      {"two points", {{0, 0, 0}, {1, 0, 0}}, 5, {{0, 0, 0}, {1, 0, 0}}},
      {"collinear at zero tolerance", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0, {{0, 0, 0}, {3, 0, 0}}},
      {"repeated copies", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, -1, {{1, 1, 1}, {1, 1, 1}}},
      {"past the end and back", {{0, 0, 0}, {5, 0, 0}, {3, 0, 0}}, 0.01, {{0, 0, 0}, {3, 0, 0}}},
      {"closed run", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 0.5,
       {{0, 0, 0}, {3, 0, 0}, {1, 1, 0}, {0, 0, 0}}},
      // The two tips are equally far from the chord; the first is kept first, and the second is then
      // within the tolerance of the new chord from the first tip to the end.
      {"equal distances", {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}}, 0.5, {{0, 0, 0}, {1, 1, 0}, {3, 0, 0}}},
      {"equal distances both kept", {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}}, 0.1,
       {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flatten::simplify(c.points, c.tolerance), c.kept);
  }
}

TEST(Simplify, EveryDroppedPointLiesNearTheChordOfItsKeptNeighbours) {
  orvalinth::test::Random rng(5);
  for (int n = 0; n < 30; ++n) {
    std::vector<Vec3> points;
    Vec3 p;
    const std::size_t count = 2 + rng.below(200);
    for (std::size_t i = 0; i < count; ++i) {
      // x grows by 1 at every step, so no two points coincide and no chord between kept points has
      // zero length.
      p += Vec3{1, rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3)};
      points.push_back(p);
    }
    const double tol = rng.uniform(0.01, 1.0);
    std::vector<bool> keep = flatten::kept_by_douglas_peucker(points, tol);
    ASSERT_TRUE(keep.front());
    ASSERT_TRUE(keep.back());
    std::size_t previous = 0;
    for (std::size_t i = 1; i < count; ++i) {
      if (!keep[i]) continue;
      // Checks the dropped points strictly between two consecutive kept ones, against the chord
      // joining those two.
      for (std::size_t j = previous + 1; j < i; ++j) EXPECT_LE(line_distance(points[j], points[previous], points[i]), tol);
      previous = i;
    }
    auto kept = flatten::simplify(points, tol);
    EXPECT_EQ(kept.front(), points.front());
    EXPECT_EQ(kept.back(), points.back());
  }
}

TEST(SimplifyParams, KeepsParametersWithTheirPoints) {
  std::vector<std::pair<double, Vec3>> samples;
  for (int i = 0; i <= 20; ++i) {
    double t = i * 0.1 + 0.123;  // parameters unrelated to the point positions
    samples.emplace_back(t, Vec3{static_cast<double>(i), i == 7 ? 1.0 : 0.0, 0});
  }
  auto kept = flatten::simplify_params(samples, 0.01);
  // Against the chord from 0 to 20 the spike at 7 is 1 away and is kept. The new sloping chords
  // then miss the flat points 6 and 8 by more than 0.8, so the result is 0, 6, 7, 8, 20.
  ASSERT_EQ(kept.size(), 5u);  // the ends, the spike, and its two neighbours at the chords' bends
  for (const auto& [t, p] : kept) {
    // x holds the sample's original index, which allows an exact comparison with the parameter it
    // started with.
    std::size_t index = static_cast<std::size_t>(std::lround(p.x));
    EXPECT_EQ(t, samples[index].first);
  }
  EXPECT_EQ(kept[2].second, Vec3(7, 1, 0));
}

TEST(RefineParams, HalfCircleDoublesUntilWithinTolerance) {
  std::vector<double> params{0.0, pi};
  int mids = 0;
  auto samples = flatten::refine_params(
      params, [](double t) { return Vec3{std::cos(t), std::sin(t), 0}; },
      [&](double a, double b) {
        ++mids;
        return (a + b) / 2;
      },
      0.01);
  // The arc's middle lies 1 - cos(h/2) from a chord spanning angle h. For h = pi/8 that is about
  // 0.019, above 0.01, and for pi/16 about 0.005, so splitting ends at 16 chords and 17 samples.
  ASSERT_EQ(samples.size(), 17u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_NEAR(samples[i].first, static_cast<double>(i) * pi / 16, 1e-15);
    EXPECT_NEAR(samples[i].second.x, std::cos(samples[i].first), 1e-15);
  }
  // Passes 1 to 4 split 1 + 2 + 4 + 8 chords, pass 5 tries all 16 and splits none.
  EXPECT_EQ(mids, 1 + 2 + 4 + 8 + 16);
}

TEST(RefineParams, StraightLineAndSingleParameterAreLeftAlone) {
  std::vector<double> params{0, 1, 2, 3};
  auto line = flatten::refine_params(
      params, [](double t) { return Vec3{t, 2 * t, 0}; }, [](double a, double b) { return (a + b) / 2; }, 1e-6);
  // Midpoints of a straight line already lie on their chords, so no parameter is added.
  ASSERT_EQ(line.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(line[i].first, params[i]);

  std::vector<double> one{0.5};
  bool called = false;
  auto single = flatten::refine_params(
      one, [](double t) { return Vec3{t, 0, 0}; },
      [&](double a, double b) {
        called = true;
        return (a + b) / 2;
      },
      0.1);
  // One parameter forms no chord, so the midpoint function is never called, yet the point is still
  // evaluated.
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].second, Vec3(0.5, 0, 0));
  EXPECT_FALSE(called);
  EXPECT_TRUE(flatten::refine_params(std::vector<double>{}, [](double) { return Vec3{}; },
                                     [](double a, double) { return a; }, 0.1)
                  .empty());
}

TEST(RefineParams, NoisyEvaluatorStopsAfterSixPasses) {
  // Every midpoint is far off the chord, so only the pass limit ends the refinement.
  std::vector<double> params{0, 1, 2};
  auto eval = [](double t) { return Vec3{t, std::fmod(t * 1e6, 2.0) < 1.0 ? 0.0 : 5.0, 0}; };
  auto mid = [](double a, double b) { return (a + b) / 2; };
  auto samples = flatten::refine_params(params, eval, mid, 1e-3);
  // A pass can at most double the chords, so two chords give no more than 2 * 2^6 = 128, which is
  // 129 samples.
  EXPECT_LE(samples.size(), 2u * 64u + 1u);
  auto capped = flatten::refine_params(params, eval, mid, 1e-3, 2);
  // The last argument sets the pass limit: two passes allow at most 8 chords and 9 samples.
  EXPECT_LE(capped.size(), 2u * 4u + 1u);
}

}  // namespace
