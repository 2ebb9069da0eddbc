// The drawing budgets: the estimate of flattened points against flattening itself, and the
// refusals of checked_text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvalinth/bezier.hpp"
#include "orvalinth_svg/budget.hpp"
#include "orvalinth_svg/svg.hpp"

namespace orvalinth_svg {
namespace {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;

// A quarter of the unit circle and a polynomial S-curve, at tolerances from coarse to the
// finest flatten works at: the estimate stays within a small factor of the real count.
TEST(FlattenBudget, EstimateFollowsFlattening) {
  const RationalBezier quarter{{Vec3{1, 0, 0}, Vec3{1, 0.5, 0}, Vec3{0.5, 1, 0}, Vec3{0, 1, 0}}, {1, 1, 1, 1}};
  const auto arc = orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, 0, std::acos(-1) / 2);
  ASSERT_EQ(arc.size(), 1u);
  const RationalBezier s_curve{{Vec3{0, 0, 0}, Vec3{1, 2, 0}, Vec3{2, -2, 0}, Vec3{3, 0, 0}}, {1, 1, 1, 1}};
  const struct {
    RationalBezier segment;
    bool bounded_above;  // the S-curve's middle lies on its chord, which stops flatten early
  } cases[] = {{quarter, true}, {arc[0], true}, {s_curve, false}};
  for (const auto& c : cases) {
    for (double tolerance : {0.1, 1e-3, 1e-6}) {
      SCOPED_TRACE(tolerance);
      const double real = static_cast<double>(c.segment.flatten(tolerance).size());
      const double estimate = static_cast<double>(budget::flattened_points(c.segment, tolerance));
      EXPECT_GE(estimate, real / 4 - 2);
      if (c.bounded_above) {
        EXPECT_LE(estimate, 4 * real + 2);
      }
    }
  }
  // Far below what flatten works at, the count stops at its depth cap instead of growing.
  EXPECT_EQ(budget::flattened_points(s_curve, 1e-300), (std::uint64_t{1} << 20) + 1);
  const RationalBezier broken{{Vec3{0, 0, 0}, Vec3{NAN, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}}, {1, 1, 1, 1}};
  EXPECT_EQ(budget::flattened_points(broken, 0.1), 1u);
}

Svg many_curves(double tolerance, bool flatten, double width) {
  Svg svg;
  svg.view = camera::View{0, 90, 0, false};
  svg.page.tolerance = tolerance;
  svg.page.flatten_curves = flatten;
  svg.page.width = width;
  Group& g = svg.group("g", Stroke{});
  for (int i = 0; i < 20; ++i)
    g.beziers.push_back({{Vec3{0, 0, double(i)}, Vec3{1, 2, double(i)}, Vec3{2, -2, double(i)}, Vec3{3, 0, double(i)}},
                         {1, 1, 1, 1}});
  return svg;
}

TEST(FlattenBudget, CheckedTextRefusesBeforeWriting) {
  const struct {
    double tolerance;
    bool flatten;
    double width;
    const char* error;  // nullptr: written
  } cases[] = {
      {0.1, true, 1000, nullptr},
      {1e-300, false, 1000, nullptr},
      {1e-300, true, 1000, "svg: tolerance 1e-300 is too fine for this drawing"},
      {0.1, true, 1e308, "svg: the page 1e308 by 1000.0 is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "written");
    const Svg svg = many_curves(c.tolerance, c.flatten, c.width);
    auto text = svg.checked_text();
    if (c.error == nullptr) {
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, svg.text());
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace orvalinth_svg
