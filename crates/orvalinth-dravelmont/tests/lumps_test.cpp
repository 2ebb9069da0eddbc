// Lumps: faces grouped through shared edges, in the order of each group's smallest face.

#include "orvalinth_dravelmont/split.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/sheet.hpp"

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

TEST(Lumps, ToolsAndSides) {
  namespace geo = orvalinth::nurbs::geometry;
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(2, 2, 2);
  // A closed tool is a solid; the top face alone is the plane z = 1; the side of a cylinder is
  // curved.
  const auto solid_tool = split::tool_of(cube);
  ASSERT_TRUE(solid_tool);
  EXPECT_TRUE(std::holds_alternative<const TrimmedBrep*>(*solid_tool));
  const auto flat = split::tool_of(*orvalinth_dravelmont::sheet::face_sheet(cube, 1));
  ASSERT_TRUE(flat);
  ASSERT_TRUE(std::holds_alternative<geo::Frame>(*flat));
  EXPECT_NEAR(std::get<geo::Frame>(*flat).origin.z, 1, 1e-12);
  // Two opposite faces lie on parallel planes 2 apart: not one plane.
  const std::vector<std::uint64_t> sides_of_cube{2, 3, 4, 5};
  const auto apart = split::tool_of(*orvalinth_dravelmont::sheet::drop_faces(cube, sides_of_cube));
  ASSERT_FALSE(apart);
  EXPECT_EQ(apart.error().message(),
            "split: only a plane, a flat sheet or a closed solid splits a solid -- this sheet is curved");
  const auto side = orvalinth_dravelmont::sheet::face_sheet(*orvalinth_dravelmont::primitive::cylinder(1, 1), 0);
  EXPECT_FALSE(split::tool_of(*side));
  EXPECT_FALSE(split::tool_of(TrimmedBrep{}));

  // A side that holds nothing names the tool; an error of the first side comes first.
  const auto missed = split::sides(cube, std::monostate{}, "the plane");
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().message(), "split: the plane does not cross the solid -- everything is on one side of it");
  const auto first_error =
      split::sides(orvalinth_dravelmont::BuildError::degenerate_direction(),
                   orvalinth_dravelmont::BuildError::degenerate_dimension("second"), "the tool");
  ASSERT_FALSE(first_error);
  EXPECT_EQ(first_error.error().kind(), orvalinth_dravelmont::BuildError::Kind::degenerate_direction);
  // Both sides' lumps, the first side's first.
  TrimmedBrep two = cube;
  orvalinth_dravelmont::lift::append(two, cube);
  const auto all = split::sides(two, cube, "the tool");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  const geo::Frame tilted{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  const auto flat_normal = split::plane_side(cube, tilted, 0, nullptr, 1e-3);
  ASSERT_TRUE(std::holds_alternative<orvalinth_dravelmont::BuildError>(flat_normal));
  EXPECT_EQ(std::get<orvalinth_dravelmont::BuildError>(flat_normal).kind(),
            orvalinth_dravelmont::BuildError::Kind::degenerate_direction);
}

}  // namespace lumps_test
