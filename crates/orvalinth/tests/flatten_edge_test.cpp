#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth/polyline.hpp"

namespace orvalinth::flatten {
namespace {

using math::Vec3;

TEST(FlattenEdge, StraightAndCurved) {
  // A straight edge keeps only its ends after thinning.
  const auto line = flatten_edge([](double t) { return Vec3{t, 2 * t, 0}; }, 0, 3);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line.front().first, 0);
  EXPECT_EQ(line.back().first, 3);
  // A quarter circle: ends included, parameters increasing, every chord midpoint within the
  // tolerance (0.001 of the box diagonal) of the arc.
  auto arc = [](double t) { return Vec3{std::cos(t), std::sin(t), 0}; };
  const double end = std::numbers::pi / 2;
  const auto samples = flatten_edge(arc, 0, end);
  ASSERT_GT(samples.size(), 5u);
  EXPECT_EQ(samples.front().first, 0);
  EXPECT_EQ(samples.back().first, end);
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    EXPECT_LT(samples[i].first, samples[i + 1].first);
    const Vec3 mid = (samples[i].second + samples[i + 1].second) * 0.5;
    EXPECT_LT(1 - mid.length(), 0.001 * std::sqrt(2.0) * 1.01);
  }
}

TEST(FlattenEdge, FromStations) {
  auto eval = [](double t) { return Vec3{t, t * t, 0}; };
  EXPECT_TRUE(flatten_edge_from(eval, std::vector<double>{}).empty());
  const auto one = flatten_edge_from(eval, std::vector<double>{0.5});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].second, (Vec3{0.5, 0.25, 0}));
  // Refinement is capped at 8 passes: a wild evaluator gets at most 256 pieces per station gap.
  const auto wild = flatten_edge_from([](double t) { return Vec3{std::sin(1e6 * t), 0, 0}; }, std::vector<double>{0, 1});
  EXPECT_LE(wild.size(), 257u);
}

}  // namespace
}  // namespace orvalinth::flatten
