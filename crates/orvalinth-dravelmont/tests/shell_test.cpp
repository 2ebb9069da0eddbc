// Hollowing: closed shells of the figures OpenCASCADE's offsetshape gives for the same walls,
// progress in order, and the refusals with their texts.

#include "orvalinth_dravelmont/shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/loft.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "sweep_fixtures.hpp"

namespace shell_test {

namespace shell = orvalinth_dravelmont::shell;
namespace primitive = orvalinth_dravelmont::primitive;
using orvalinth_brep::TrimmedBrep;

struct Row {
  const char* name;
  TrimmedBrep (*body)();
  std::vector<std::uint64_t> open;
  double thickness;
  std::size_t faces;
  double volume, area;
};

TrimmedBrep shell_cube() { return *primitive::cuboid(10, 10, 10); }
TrimmedBrep shell_cylinder() { return *primitive::cylinder(5, 10); }

TEST(Shell, WallsOfTheThicknessAsked) {
  // The cube's top is face 1, the cylinder's face 2.
  const Row rows[] = {
      {"cube, top open, t 1", shell_cube, {1}, 1, 11, 424, 888},
      {"cube, top open, t -1", shell_cube, {1}, -1, 11, 584, 1216},
      {"cube, closed, t 1", shell_cube, {}, 1, 12, 488, 984},
      {"cylinder, top open, t 1", shell_cylinder, {2}, 1, 5, 333.008821281, 697.433569097},
      {"cylinder, top open, t -1", shell_cylinder, {2}, -1, 5, 458.672527424, 955.044166691},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto made = shell::shell_with(row.body(), row.open, row.thickness, 1e-3, nullptr);
    ASSERT_TRUE(made) << made.error().message();
    sweep_fixtures::expect_closed_solid(*made, row.faces, row.volume, row.area, 1e-3, 2e-3);
  }
}

// A vase lofted through circles of radius 10, 20 and 10 at heights 0, 10 and 20: four free-form
// side walls, smooth across their seams, and two flat ends (the bottom is face 4).
TrimmedBrep shell_vase() {
  using orvalinth::nurbs::geometry::Frame;
  using orvalinth_dravelmont::profile::Profile;
  const auto at = [](double z) { return Frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; };
  return *orvalinth_dravelmont::loft::loft_through(
      {{Profile::circle(10), at(0)}, {Profile::circle(20), at(10)}, {Profile::circle(10), at(20)}}, true);
}

TEST(Shell, FreeFormWallsOfALoft) {
  // OpenCASCADE's offsetshape of the same loft (with its exact offset surfaces): the hollow is the
  // loft less its offset body.
  const Row rows[] = {
      {"closed, t 0.3", shell_vase, {}, 0.3, 12, 1055.5354583, 7037.2958616},
      {"bottom open, t 0.3", shell_vase, {4}, 0.3, 11, 968.1046744, 6494.6948782},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto made = shell::shell_with(row.body(), row.open, row.thickness, 1e-3, nullptr);
    ASSERT_TRUE(made) << made.error().message();
    // Meshed at a chord of 0.03: the thin walls' volume is a small difference of large ones.
    sweep_fixtures::expect_closed_solid(*made, row.faces, row.volume, row.area, 0.03, 2e-3);
  }
}

TEST(Shell, ReportsEachPhaseInOrder) {
  std::vector<std::string> phases;
  std::vector<std::size_t> done;
  const std::vector<std::uint64_t> top{1};
  const auto made = shell::shell_with(shell_cube(), top, 1, 1e-3, [&](orvalinth_brep::progress::Progress p) {
    phases.emplace_back(p.phase);
    done.push_back(p.done);
  });
  ASSERT_TRUE(made) << made.error().message();
  std::vector<std::string> expected;
  std::vector<std::size_t> counts;
  for (const auto& [phase, n] : {std::pair{"offsetting", 6}, {"snapping", 8}, {"facing", 6}})
    for (int i = 0; i < n; ++i) {
      expected.emplace_back(phase);
      counts.push_back(i);
    }
  EXPECT_EQ(phases, expected);
  EXPECT_EQ(done, counts);
}

TEST(Shell, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<std::uint64_t> open;
    double thickness, tolerance;
    std::string message;
  };
  const Case cases[] = {
      {"zero", {1}, -0.0, 0, "shell: the thickness must be nonzero and finite"},
      {"infinite", {1}, inf, 1e-3, "shell: the thickness must be nonzero and finite"},
      {"not a number", {1}, nan, 1e-3, "shell: the thickness must be nonzero and finite"},
      {"tolerance", {6}, 1, 0, "shell: the tolerance must be positive and finite"},
      {"no such face", {6}, 1, 1e-3, "shell: no such face to open"},
      {"every face", {0, 1, 2, 3, 4, 5}, 1, 1e-3, "shell: every face open leaves nothing"},
      {"too thick", {1}, 6, 1e-3, "shell: too thick: a face is narrower than two walls"},
  };
  for (const Case& c : cases) {
    const auto made = shell::shell_with(shell_cube(), c.open, c.thickness, c.tolerance, nullptr);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.message) << c.name;
  }
  const auto none = shell::shell_with(TrimmedBrep{}, {}, 1, 1e-3, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "shell: every face open leaves nothing");
}

}  // namespace shell_test
