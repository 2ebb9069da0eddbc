#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "mesher/hole_fill.hpp"
#include "orvalinth_brep/fill_pole.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

// A unit cube whose faces each have their own four vertices (as the faces of a body's mesh do),
// listed bottom, top, front (y = 0), back, left (x = 0), right; every face's vertices stay in
// the list, and the faces in `left_out` get no triangles. The first vertices at the eight corners
// are the bottom's (0..3) and the top's (4..7).
Mesh cube_without(const std::set<int>& left_out) {
  const std::array<std::array<Vec3, 4>, 6> quads{{
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
      {{{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}},
      {{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}},
      {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
  }};
  Mesh m;
  for (int f = 0; f < 6; ++f) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    for (const Vec3& p : quads[f]) m.positions.push_back(p);
    if (left_out.count(f) != 0) continue;
    for (const std::uint32_t i : {0U, 1U, 2U, 0U, 2U, 3U}) m.indices.push_back(base + i);
  }
  return m;
}

TEST(OpenLoops, RunFromTheLowestVertexTowardsItsLowerNeighbour) {
  struct Case {
    const char* what;
    std::set<int> left_out;
    std::vector<std::vector<std::uint32_t>> loops;
  };
  const std::vector<Case> cases{
      {"closed", {}, {}},
      {"top open", {1}, {{4, 5, 6, 7}}},
      {"top and bottom open", {0, 1}, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      // The side the top and the front share is in no triangle: one loop round both.
      {"top and front open", {1, 2}, {{0, 1, 5, 6, 7, 4}}},
      {"front and right open", {2, 5}, {{0, 1, 2, 6, 5, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Mesh cube = cube_without(c.left_out);
    EXPECT_EQ(orvalinth_brep::solid::open_loops(cube), c.loops);
    // The mesher hands over the first-at-same-bits list it already has: the same loops.
    EXPECT_EQ(orvalinth_brep::solid::open_loops(cube, orvalinth_brep::pole::first_at_same_bits(cube.positions)),
              c.loops);
  }
}

TEST(OpenLoops, SidesCountedEitherWayAndBranchesLeftOut) {
  // The same cube with the top's triangles turned the other way: still closed.
  Mesh turned = cube_without({});
  std::swap(turned.indices[7], turned.indices[8]);
  std::swap(turned.indices[10], turned.indices[11]);
  EXPECT_TRUE(orvalinth_brep::solid::open_loops(turned).empty());

  // Two triangles meeting at one corner only: that corner has four open sides, so neither
  // triangle's boundary is a loop.
  Mesh bow;
  bow.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}};
  bow.indices = {0, 1, 2, 2, 3, 4};
  EXPECT_TRUE(orvalinth_brep::solid::open_loops(bow).empty());
  // One triangle alone is a loop of three.
  bow.indices = {0, 1, 2};
  EXPECT_EQ(orvalinth_brep::solid::open_loops(bow), (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}}));

  // An index past the positions: no loops rather than a read out of bounds.
  Mesh bad = cube_without({1});
  bad.indices[0] = 99;
  EXPECT_TRUE(orvalinth_brep::solid::open_loops(bad).empty());
}

}  // namespace
