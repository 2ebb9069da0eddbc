// The object layer's merge of flush faces: the merged body under a new solid, with the source's
// colours found again on the merged faces.

#include <gtest/gtest.h>

#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace merge_flush_test {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_dravelmont::Topology;
using orvalinth_dravelmont_abi::Solid;
namespace solid = orvalinth_dravelmont_abi::solid;

// Adds one flat face whose normal follows the corner order by the right-hand rule, so corners must
// run anticlockwise seen from outside. For the end at x = 0 the first two sides are (0, 0, 1) and
// (0, 1, 0), whose cross product is (-1, 0, 0), pointing out of the box.
void merge_flush_quad(Topology& builder, const std::vector<Vec3>& c) {
  const Vec3 z = (c[1] - c[0]).cross(c[2] - c[1]).normalized_or({0, 0, 1});
  const Vec3 x = (c[1] - c[0]).normalized_or({1, 0, 0});
  builder.face_with_straight_edges(geo::Surface(geo::Plane{geo::Frame{c[0], x, z.cross(x), z}}), c);
}

// [0, 2] x [0, 1] x [0, 1] with its long sides in two squares each; face 0 is the end at x = 0.
Solid merge_flush_two_cubes() {
  // Each quad brings its own copy of its corners; welding lets neighbours meet along shared edges.
  Topology b = Topology::with_weld_tolerance(1e-6);
  merge_flush_quad(b, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}});
  merge_flush_quad(b, {{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}});
  // Each pass adds four side squares and no wall at x = 1, so with the two ends the box has 2 + 2
  // * 4 = 10 faces.
  for (double x0 : {0.0, 1.0}) {
    const double x1 = x0 + 1;
    merge_flush_quad(b, {{x0, 0, 0}, {x1, 0, 0}, {x1, 0, 1}, {x0, 0, 1}});
    merge_flush_quad(b, {{x0, 1, 0}, {x0, 1, 1}, {x1, 1, 1}, {x1, 1, 0}});
    merge_flush_quad(b, {{x0, 0, 0}, {x0, 1, 0}, {x1, 1, 0}, {x1, 0, 0}});
    merge_flush_quad(b, {{x0, 0, 1}, {x1, 0, 1}, {x1, 1, 1}, {x0, 1, 1}});
  }
  auto made = solid::built(std::move(b).finish(), "primitive");
  EXPECT_TRUE(made);
  return std::move(*made);
}

TEST(MergeFlushSolid, MergedFacesKeepTheColoursOfTheFacesTheyCameFrom) {
  const Solid joined = merge_flush_two_cubes();
  ASSERT_EQ(joined.face_count(), 10u);
  const orvalinth_dravelmont_abi::colour::Colour red{1, 0, 0};
  auto painted = orvalinth_dravelmont_abi::colour::coloured(joined, 0, red);
  ASSERT_TRUE(painted);
  auto merged = solid::merge_flush(*painted);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->face_count(), 6u);
  EXPECT_EQ(painted->face_count(), 10u);  // the source is left alone
  std::size_t red_faces = 0;
  // Merging may renumber the faces, so the painted end is found by its normal, not by index 0.
  for (std::size_t f = 0; f < 6; ++f) {
    const auto shape = orvalinth_dravelmont::flush::on(*merged->brep, f);
    ASSERT_TRUE(shape);
    const Vec3 n = std::get<orvalinth_dravelmont::flush::shape::Plane>(*shape).normal;
    const bool end_face = n.x < -0.5;
    // An unpainted face yields an empty optional, which differs from red, so this also catches
    // colour spreading to other faces.
    EXPECT_EQ(merged->paint.face_colour(f) == std::optional(red), end_face) << "face " << f;
    if (end_face) ++red_faces;
  }
  EXPECT_EQ(red_faces, 1u);
}

TEST(MergeFlushSolid, ASolidWithNothingToMergeComesBackWithItsFaces) {
  const Solid cube = abi_fixtures::cuboid(1, 2, 3);
  auto merged = solid::merge_flush(cube);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->face_count(), 6u);
  // Even with nothing to merge, the result has a body of its own and does not share the source's.
  EXPECT_NE(merged->brep.get(), cube.brep.get());
}

}  // namespace merge_flush_test
