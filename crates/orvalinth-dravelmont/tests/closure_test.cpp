#include "orvalinth_dravelmont/closure.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "orvalinth/mesh_boundary.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using orvalinth_dravelmont::closure::welded_for_closure;

// Two triangles of a square sharing the diagonal, each with its own copies of the shared
// corners, the copies `gap` apart; the square's side is `size`.
Mesh split_square(double size, double gap) {
  Mesh m;
  m.positions = {{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {gap, 0, 0}, {size, size + gap, 0}, {0, size, 0}};
  m.indices = {0, 1, 2, 3, 4, 5};
  return m;
}

TEST(Closure, WeldsAtAMillionthOfTheBoxDiagonal) {
  struct Case {
    double size, gap;
    std::size_t positions;
  };
  // The diagonal of a 10 / sqrt(2) square is 10: tolerance 1e-5.
  const double side = 10 / std::sqrt(2.0);
  for (const Case& c : {Case{side, 0.5e-5, 4}, Case{side, 3e-5, 6}, Case{1e-6, 0, 4}}) {
    SCOPED_TRACE(c.gap);
    Mesh in = split_square(c.size, c.gap);
    Mesh out = welded_for_closure(in);
    std::size_t used = 0;
    std::vector<bool> seen(out.positions.size());
    for (auto i : out.indices)
      if (!seen[i]) {
        seen[i] = true;
        ++used;
      }
    EXPECT_EQ(used, c.positions);
    EXPECT_EQ(in, split_square(c.size, c.gap));  // the input is not changed
  }
}

TEST(Closure, ALongThinSolidWeldsByItsLength) {
  // 1000 long, 1e-3 thick: the tolerance is about 1e-3, so the two sides weld together.
  Mesh m;
  m.positions = {{0, 0, 0}, {1000, 0, 0}, {1000, 5e-4, 0}, {0, 5e-4, 0}};
  m.indices = {0, 1, 2, 0, 2, 3};
  Mesh out = welded_for_closure(m);
  EXPECT_LT(out.indices.size(), 6u);
}

TEST(Closure, EmptyAndNonFiniteMeshesComeBackAsTheyAre) {
  EXPECT_EQ(welded_for_closure(Mesh{}), Mesh{});
  Mesh far = split_square(1, 0);
  far.positions.push_back({std::numeric_limits<double>::infinity(), 0, 0});
  EXPECT_EQ(welded_for_closure(far), far);
  Mesh nan = split_square(1, 1e-9);
  nan.positions.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0});
  Mesh out = welded_for_closure(nan);
  EXPECT_EQ(orvalinth::mesh::boundary_edge_count(out), 4u);  // welded: the diagonal is shared
}

}  // namespace
