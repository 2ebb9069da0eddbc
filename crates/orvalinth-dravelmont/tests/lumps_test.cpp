// Lumps: faces grouped through shared edges, in the order of each group's smallest face.

#include "orvalinth_dravelmont/split.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace lumps_test {

namespace split = orvalinth_dravelmont::split;
using orvalinth_brep::TrimmedBrep;
using Groups = std::vector<std::vector<std::uint64_t>>;

TEST(Lumps, FacesGroupThroughSharedEdges) {
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(2, 2, 2);
  EXPECT_EQ(split::lump_faces(cube), (Groups{{0, 1, 2, 3, 4, 5}}));
  EXPECT_TRUE(split::lump_faces(TrimmedBrep{}).empty());

  TrimmedBrep two = cube;
  orvalinth_dravelmont::lift::append(two, cube);
  EXPECT_EQ(split::lump_faces(two), (Groups{{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}));

  // Interleaved faces: groups come in the order of their smallest face.
  TrimmedBrep mixed = two;
  std::swap(mixed.faces[0], mixed.faces[6]);
  std::swap(mixed.faces[3], mixed.faces[9]);
  EXPECT_EQ(split::lump_faces(mixed), (Groups{{0, 3, 7, 8, 10, 11}, {1, 2, 4, 5, 6, 9}}));

  // A face without edge ids stands alone.
  TrimmedBrep loose = cube;
  for (auto t : loose.loops[loose.faces[2].loops[0]].trims) loose.trims[t].edge.reset();
  EXPECT_EQ(split::lump_faces(loose), (Groups{{0, 1, 3, 4, 5}, {2}}));
}

}  // namespace lumps_test
