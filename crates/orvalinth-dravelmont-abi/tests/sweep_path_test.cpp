// Sweep paths through the object layer: building checks only finite numbers, the sweeps check the
// pieces; a path is only read by the sweeps.

#include "orvalinth_dravelmont_abi/sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "abi_fixtures.hpp"

namespace {

using abi_fixtures::identity;
using orvalinth_dravelmont_abi::Profile;
namespace sweep = orvalinth_dravelmont_abi::sweep;
namespace profile = orvalinth_dravelmont_abi::profile;
constexpr double sweep_path_pi = std::numbers::pi;

Profile square() {
  auto p = profile::profile_rect(1, 1);
  EXPECT_TRUE(p);
  return std::move(*p);
}

TEST(SweepPaths, BuildingChecksOnlyNumbers) {
  EXPECT_EQ(sweep::sweep_path_begin(NAN, 0, 0).error(), "sweep_path_begin: the start is not finite");
  auto path = sweep::sweep_path_begin(0, 0, 0);
  ASSERT_TRUE(path);
  // More than a full turn is taken here and refused by the sweep.
  EXPECT_TRUE(sweep::sweep_path_arc(*path, 3, 0, 0, 0, -1, 0, 7));
  EXPECT_EQ(sweep::sweep_path_arc(*path, 3, 0, 0, 0, -1, 0, INFINITY).error(), "sweep_path_arc: a value is not finite");
  EXPECT_EQ(sweep::sweep_path_line_to(*path, 0, NAN, 0).error(), "sweep_path_line_to: a coordinate is not finite");
  EXPECT_EQ(path->pieces.size(), 1u);
  EXPECT_EQ(sweep::sweep(square(), identity, 12, *path).error(), "sweep: an arc's angle must be in (0, 2\u03c0]");
  EXPECT_EQ(sweep::pipe(*path, 0.5, 0).error(), "pipe: an arc's angle must be in (0, 2\u03c0]");
}

TEST(SweepPaths, AlongAProfile) {
  auto ell = profile::profile_polygon(std::vector<double>{0, 0, 2, 0, 2, 1});
  ASSERT_TRUE(ell);
  // The polygon closes itself; an open L chain has two pieces, closed three.
  Profile chain = *ell;
  chain.profile.segments.pop_back();
  auto closed = sweep::sweep_path_along(chain, identity, 12, false, 1e-3);
  auto open = sweep::sweep_path_along(chain, identity, 12, true, 1e-3);
  ASSERT_TRUE(closed && open);
  EXPECT_EQ(closed->pieces.size(), 3u);
  EXPECT_EQ(open->pieces.size(), 2u);
  EXPECT_EQ(sweep::sweep_path_along(chain, identity, 12, false, 0).error(),
            "along: the tolerance must be positive and finite");
  EXPECT_EQ(sweep::sweep_path_along(chain, identity, 11, false, 1e-3).error(), "along: a frame is 12 numbers, got 11");
  auto holed = profile::profile_with_hole(square(), *profile::profile_circle(0.2));
  ASSERT_TRUE(holed);
  EXPECT_EQ(sweep::sweep_path_along(*holed, identity, 12, false, 1e-3).error(),
            "along: a path is one chain -- it has no holes");
}

TEST(SweepPaths, OnePathManySweeps) {
  auto path = sweep::sweep_path_begin(0, 0, 0);
  ASSERT_TRUE(path);
  ASSERT_TRUE(sweep::sweep_path_line_to(*path, 0, 0, 5));
  ASSERT_TRUE(sweep::sweep_path_arc(*path, 3, 0, 5, 0, 1, 0, sweep_path_pi / 2));
  const auto before = path->pieces;
  auto solid = sweep::sweep(square(), identity, 12, *path);
  auto sheet = sweep::sweep_open(square(), identity, 12, *path);
  auto rod = sweep::pipe(*path, 0.5, 0);
  ASSERT_TRUE(solid && sheet && rod);
  EXPECT_EQ(solid->face_count(), 10u);  // 4 walls, 4 revolved faces, 2 end caps
  EXPECT_EQ(sheet->face_count(), 8u);
  EXPECT_EQ(rod->face_count(), 6u);  // 2 walls, 2 revolved faces, 2 end caps
  EXPECT_FALSE(solid->name);
  EXPECT_FALSE(solid->paint.body);
  EXPECT_EQ(path->pieces, before);
  EXPECT_EQ(sweep::sweep(square(), abi_fixtures::identity, 12, *path)->face_count(), 10u);
}

}  // namespace
