#include "orvalinth_brep/weld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using orvalinth::math::Vec3;
using orvalinth_brep::weld::VertexRegistry;

TEST(VertexRegistry, WeldsStrictlyWithinTheTolerance) {
  const struct {
    double tolerance;
    std::vector<Vec3> points;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      // The third point is 0.6 from the only registered point and takes the next id, 1.
      {0.5, {{0, 0, 0}, {0.3, 0, 0}, {0.6, 0, 0}}, {0, 0, 1}},
      {0.5, {{0, 0, 0}, {0.5, 0, 0}}, {0, 1}},                      // exactly at the tolerance: apart
      {1.0, {{1.95, 0, 0}, {2.05, 0, 0}}, {0, 0}},                  // across a cell face
      {1.0, {{-1.95, 0, 0}, {-2.05, 0, 0}}, {0, 0}},
      {0.0, {{1, 1, 1}, {1, 1, 1}}, {0, 1}},                        // tolerance 0 never welds
      {1.0, {{NAN, 0, 0}, {NAN, 0, 0}, {0, 0, 0}}, {0, 1, 2}},      // NaN never welds
      {1.0, {{1e300, 0, 0}, {1e300, 0.5, 0}}, {0, 0}},              // saturated cells
  };
  for (const auto& c : cases) {
    VertexRegistry r(c.tolerance);
    std::vector<std::uint64_t> got;
    for (const Vec3& p : c.points) got.push_back(r.insert(p));
    EXPECT_EQ(got, c.ids) << "tolerance " << c.tolerance;
  }
}

TEST(VertexRegistry, ProbeOrderDecidesBetweenCandidates) {
  // A (id 0) in cell x = -1, B (id 1) in cell x = 0; p lies in cell 0 near its lower face and
  // within the tolerance of both: its own cell is probed first, so B wins.
  VertexRegistry r(1.0);
  EXPECT_EQ(r.insert({-0.5, 0, 0}), 0u);
  EXPECT_EQ(r.insert({0.9, 0, 0}), 1u);
  EXPECT_EQ(r.insert({0.2, 0, 0}), 1u);
  EXPECT_EQ(r.points.size(), 2u);
}

}  // namespace
