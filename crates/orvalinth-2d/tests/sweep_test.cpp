/*
 * Checks linear and rotational sweeps of 2-D regions by the properties of the resulting meshes
 * rather than by stored vertex lists. Each test builds a small region, sweeps it and compares
 * volume, triangle count, lowest z or emptiness with a value worked out by hand or taken from a
 * second sweep. Most results also go through a shared closed-and-outward check, since a volume or
 * count alone would not reveal a gap.
 */
#include "orvalinth_2d/sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_test/mesh_checks.hpp"

namespace {

using namespace orvalinth_2d;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using region::Region;

using orvalinth_test::expect_closed_outward;

// Starts from infinity, so a mesh without positions yields infinity and cannot pass for one
// resting on z = 0.
double min_z(const Mesh& m) {
  double z = INFINITY;
  for (const Vec3& p : m.positions) z = std::fmin(z, p.z);
  return z;
}

TEST(LinearSweep, BoxesAndTwists) {
  Mesh box = sweep::linear(Region::square(1, 1), {}, 1, false, 2);
  expect_closed_outward(box);
  EXPECT_NEAR(box.signed_volume(), 2, 1e-12);
  EXPECT_EQ(min_z(box), 0);
  // With the flag set the height is split about z = 0, so height 2 starts at -1.
  EXPECT_EQ(min_z(sweep::linear(Region::square(1, 1), {}, 1, true, 2)), -1);
  EXPECT_TRUE(sweep::linear(Region::square(1, 1), {}, 1, false, 0).positions.empty());
  // Zero slices must give exactly the mesh that one slice gives.
  EXPECT_EQ(sweep::linear(Region::square(1, 1), {}, 0, false, 2), box);

  // A full turn over 100 slices.
  Region offset_square{{{1, -1}, {3, -1}, {3, 1}, {1, 1}}, {}};
  expect_closed_outward(sweep::linear(offset_square, {1, 1, 360}, 100, false, 10));

  // A hole running the outer ring's way still takes its area away.
  Region holed = Region::square(4, 4);
  holed.holes = {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}};
  Mesh m = sweep::linear(holed, {}, 1, false, 1);
  expect_closed_outward(m);
  EXPECT_NEAR(m.signed_volume(), 16 - 4, 1e-12);
}

TEST(RotateSweep, CountsAndCaps) {
  const Region square{{{1, 0}, {2, 0}, {2, 1}, {1, 1}}, {}};
  struct Case {
    const char* name;
    std::uint64_t segments;
    double angle;
    std::size_t triangles;
  };
  // Each of the profile's 4 edges gives 2 triangles per segment: 4 * 4 * 2 = 32. An open sweep
  // adds two caps of 2 triangles each, and 3 segments give 3 * 4 * 2 = 24.
  const Case cases[] = {
      {"full turn", 4, 360, 32},
      {"quarter turn with caps", 4, 90, 32 + 4},
      {"two turns are one", 4, 720, 32},
      {"just short of a turn has caps", 4, 359.9989, 32 + 4},
      {"two segments use three", 2, 360, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = sweep::rotate(square, c.segments, c.angle);
    EXPECT_EQ(m.indices.size() / 3, c.triangles);
  }
  expect_closed_outward(sweep::rotate(square, 4, 90));
  expect_closed_outward(sweep::rotate(square, 32, 360));
  // An edge on the axis only makes degenerate triangles, which vanish.
  expect_closed_outward(sweep::rotate(Region{{{0, 0}, {1, 0}, {0, 1}}, {}}, 16, 360));
}

// Negative angles turn the other way with the same positive volume as positive ones.
TEST(RotateSweep, NegativeAnglesStayOutward) {
  const Region square{{{1, 0}, {2, 0}, {2, 1}, {1, 1}}, {}};
  // The same square with its corners listed in the opposite order, so the result must not depend
  // on winding.
  const Region clockwise{{{1, 0}, {1, 1}, {2, 1}, {2, 0}}, {}};
  for (const Region* r : {&square, &clockwise}) {
    for (double angle : {90.0, 180.0, 360.0}) {
      SCOPED_TRACE(angle);
      Mesh plus = sweep::rotate(*r, 48, angle), minus = sweep::rotate(*r, 48, -angle);
      expect_closed_outward(plus);
      expect_closed_outward(minus);
      EXPECT_NEAR(minus.signed_volume(), plus.signed_volume(), 1e-9);
    }
  }
}

TEST(RotateSweep, SameWayHoleIsHollow) {
  Region ring = Region::square(4, 4);
  for (auto& p : ring.outer) p.x += 1;
  ring.holes = {{{2, 1}, {4, 1}, {4, 3}, {2, 3}}};  // the outer ring's way round
  Mesh m = sweep::rotate(ring, 64, 360);
  expect_closed_outward(m);
  Mesh solid = sweep::rotate(Region{ring.outer, {}}, 64, 360), hole = sweep::rotate(Region{ring.holes[0], {}}, 64, 360);
  // All three sweeps use 64 segments, so their faceting matches and the volumes subtract without
  // needing the true round volume.
  EXPECT_NEAR(m.signed_volume(), solid.signed_volume() - hole.signed_volume(), 1e-9);
}

TEST(RotateSweep, BoundsAndRefusals) {
  const Region square{{{1, 0}, {2, 0}, {2, 1}, {1, 1}}, {}};
  std::vector<std::string> notes;
  Mesh m = sweep::rotate(square, 1'000'000'000'000, 360, &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_LE(m.indices.size() / 3, sweep::max_sweep_triangles);
  // Emptied so that the next checks count only notes from their own calls.
  notes.clear();
  sweep::rotate(square, 1000, 360, &notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(sweep::rotate(Region{{{1, 0}, {2, NAN}, {2, 1}}, {}}, 8, 90, &notes).positions.empty());
  EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
