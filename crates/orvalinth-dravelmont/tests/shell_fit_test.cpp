// Interpolation of point rows by B-splines: knots by averaging, interpolation at the parameters,
// the no-fit cases, and a long row solved within its band.

#include "orvalinth_dravelmont/shell_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace shell = orvalinth_dravelmont::shell;
using orvalinth::math::Vec3;

// Rows of points are fitted with B-splines and the result is judged by evaluating it at the
// parameters it was fitted with. The fit_cubic function handles one row and returns a curve, while
// fit_many fits several rows over one set of parameters and returns their control points with a
// single shared knot vector. Input that cannot be fitted must come back empty, and a very long row
// must stay accurate.
TEST(ShellFit, KnotsAndInterpolation) {
  const std::vector<Vec3> four{{0, 0, 0}, {1, 2, 0}, {2, -1, 1}, {3, 0, 0}};
  const std::vector<double> thirds{0, 1.0 / 3, 2.0 / 3, 1};
  const auto cubic = shell::fit_cubic(four, thirds);
  ASSERT_TRUE(cubic);
  EXPECT_EQ(cubic->knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(cubic->point(thirds[i]).distance(four[i]), 1e-12);
  EXPECT_EQ(cubic->points.front(), four.front());
  EXPECT_EQ(cubic->points.back(), four.back());

  const std::vector<std::vector<Vec3>> rows{{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}},
                                            {{0, 0, 1}, {1, 3, 1}, {2, 0, 1}, {3, 3, 1}, {4, 0, 1}}};
  const std::vector<double> quarters{0, 0.25, 0.5, 0.75, 1};
  const auto both = shell::fit_many(rows, quarters, 3);
  ASSERT_TRUE(both);
  // Five points at degree 3 need 5 + 3 + 1 = 9 knots, which leaves one between the clamped ends:
  // the mean of the inner parameters, (0.25 + 0.5 + 0.75) / 3 = 0.5.
  EXPECT_EQ(both->second, (std::vector<double>{0, 0, 0, 0, 0.5, 1, 1, 1, 1}));
  // Each row as fitted alone.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A span of length one fits a single row, to show that rows solved together do not affect each
    // other.
    const auto alone = shell::fit_many(std::span(rows).subspan(r, 1), quarters, 3);
    ASSERT_TRUE(alone);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_LT(alone->first[0][i].distance(both->first[r][i]), 1e-12);
    const auto curve = shell::fit_cubic(rows[r], quarters);
    ASSERT_TRUE(curve);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_LT(curve->point(quarters[i]).distance(rows[r][i]), 1e-12);
  }
}

TEST(ShellFit, NoFit) {
  const std::vector<std::vector<Vec3>> rows{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}};
  const std::vector<double> params{0, 0.3, 0.6, 1};
  // Each of these breaks one rule: a degree of at least 1, at least one row, as many parameters as
  // points, rows of equal length, and four or more points for a cubic.
  EXPECT_FALSE(shell::fit_many(rows, params, 0));
  EXPECT_FALSE(shell::fit_many({}, params, 3));
  EXPECT_FALSE(shell::fit_many(rows, std::vector<double>{0, 0.5, 1}, 3));
  const std::vector<std::vector<Vec3>> uneven{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}, {{0, 0, 0}}};
  EXPECT_FALSE(shell::fit_many(uneven, params, 3));
  EXPECT_FALSE(shell::fit_cubic(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, std::vector<double>{0, 0.5, 1}));
  // Repeated parameters make two equal rows: a pivot under 1e-14, never a division by zero.
  const std::vector<Vec3> five{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 0, 0}};
  EXPECT_FALSE(shell::fit_cubic(five, std::vector<double>{0, 0.5, 0.5, 0.5, 1}));
  EXPECT_FALSE(shell::fit_cubic(five, std::vector<double>{0, 0.25, NAN, 0.75, 1}));
}

TEST(ShellFit, LongHelixWithinItsBand) {
  // 100000 points: a dense matrix would need 80 GB; the band keeps it small and quick.
  const std::size_t n = 100000;
  std::vector<Vec3> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 0.01 * double(i);
    points.push_back({std::cos(a), std::sin(a), 0.001 * double(i)});
  }
  std::vector<double> params{0};
  // The whole length is needed before any parameter can be scaled to 0 to 1, hence two passes over
  // the points.
  double total = 0;
  for (std::size_t i = 1; i < n; ++i) total += points[i].distance(points[i - 1]);
  double run = 0;
  for (std::size_t i = 1; i < n; ++i) {
    run += points[i].distance(points[i - 1]);
    // The last parameter is written as exactly 1, the end of the curve, rather than left to a
    // division.
    params.push_back(i + 1 == n ? 1.0 : run / total);
  }
  const auto curve = shell::fit_cubic(points, params);
  ASSERT_TRUE(curve);
  double worst = 0;
  // A stride of 997 samples 101 points and ends at 99700, so the last point is checked separately
  // below.
  for (std::size_t i = 0; i < n; i += 997) worst = std::fmax(worst, curve->point(params[i]).distance(points[i]));
  worst = std::fmax(worst, curve->point(1).distance(points.back()));
  EXPECT_LT(worst, 1e-9);
}

}  // namespace
