// Join, cut, common and the split of a sheet through the object layer.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace booleans_test {

namespace solid = orvalinth_dravelmont_abi::solid;
namespace colour = orvalinth_dravelmont_abi::colour;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth_dravelmont_abi::Solid;

// Without a face the colour goes to the whole body. The face and colour must be acceptable ones,
// as the result is dereferenced even after a failed EXPECT_TRUE.
Solid coloured(const Solid& s, std::optional<std::uint32_t> face, const colour::Colour& c) {
  auto made = colour::coloured(s, face, c);
  EXPECT_TRUE(made);
  return std::move(*made);
}

TEST(Booleans, ACutKeepsEachFacesColourFromItsOperand) {
  // A box 100 x 100 x 50 with a green top on a red body, less a blue cylinder r 20 through it.
  const Solid plain = abi_fixtures::cuboid(100, 100, 50);
  std::uint32_t top = 0;
  const auto& brep = *plain.brep;
  // Finds the top by its outward normal, since face order is not relied on. A reversed face points
  // against its plane's z axis, hence the sign change. The normals' z is 1 for the top, 0 for the
  // sides and -1 for the bottom, so 0.5 separates them. The std::get needs each face to be planar,
  // which holds for a cuboid.
  for (std::uint32_t f = 0; f < brep.faces.size(); ++f) {
    const auto& plane = std::get<geo::Plane>(*brep.surfaces[*brep.faces[f].surface]);
    const double z = brep.faces[f].reversed ? -plane.frame.z.z : plane.frame.z.z;
    if (z > 0.5) top = f;
  }
  const Solid box = coloured(coloured(plain, std::nullopt, {1, 0, 0}), top, {0, 1, 0});
  // The rod is 70 long and is moved down by 35, so it spans z from -35 to 35 and stands 10 proud
  // of the 50 high box at each end. Its caps fall outside the box, and only its wall adds a face:
  // 6 + 1 = 7.
  auto rod = orvalinth_dravelmont::primitive::cylinder(20, 70);
  const Solid tool = coloured(abi_fixtures::solid_of(orvalinth_dravelmont::transform::translate(*rod, {0, 0, -35})),
                              std::nullopt, {0, 0, 1});
  std::vector<std::string> seen;
  const solid::ProgressFn progress = [&](const orvalinth_brep::progress::Progress& p) {
    // Repeated reports of one phase collapse into one entry, but a phase that came back later
    // would be listed again and fail the comparison.
    if (seen.empty() || seen.back() != p.phase) seen.emplace_back(p.phase);
  };
  const auto cut = solid::cut(box, tool, progress, 1e-3);
  ASSERT_TRUE(cut) << cut.error();
  const auto& out = *cut->brep;
  ASSERT_EQ(out.faces.size(), 7u);
  int greens = 0, reds = 0, blues = 0;
  for (std::uint32_t f = 0; f < out.faces.size(); ++f) {
    const auto got = colour::colour(*cut, f);
    // The outer value says whether the query succeeded, the inner one whether the face has a
    // colour; both are needed here.
    ASSERT_TRUE(got && *got);
    const bool round = std::holds_alternative<geo::Cylinder>(*out.surfaces[*out.faces[f].surface]);
    if (round) {
      EXPECT_EQ(**got, (colour::Colour{0, 0, 1}));
      ++blues;
    } else {
      // A flat face of some other colour adds to neither count, so the totals of 1 and 5 below
      // also prove that no flat face took a wrong colour.
      greens += **got == colour::Colour{0, 1, 0};
      reds += **got == colour::Colour{1, 0, 0};
    }
  }
  EXPECT_EQ(blues, 1);
  EXPECT_EQ(greens, 1);
  EXPECT_EQ(reds, 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"meshing", "partitioning", "clipping", "outlining", "snapping", "facing"}));
  // The operands keep their bodies and paints.
  EXPECT_EQ(box.brep->faces.size(), 6u);
  EXPECT_EQ(box.paint.faces[top], (colour::Colour{0, 1, 0}));
}

// An uncoloured box cut by a red cylinder: the hole's wall is red, every other face has no
// colour, and the result has no body colour.
TEST(Booleans, AHoleCutByARedToolIsRedAndNothingElseIs) {
  const Solid box = abi_fixtures::cuboid(100, 100, 50);
  auto rod = orvalinth_dravelmont::primitive::cylinder(20, 70);
  const Solid tool = coloured(abi_fixtures::solid_of(orvalinth_dravelmont::transform::translate(*rod, {0, 0, -35})),
                              std::nullopt, {1, 0, 0});
  const auto cut = solid::cut(box, tool, {}, 1e-3);
  ASSERT_TRUE(cut) << cut.error();
  const auto& out = *cut->brep;
  // A red body colour would show on the six faces that have none of their own, so the red must
  // stay on the wall alone.
  EXPECT_FALSE(cut->paint.body);
  int reds = 0, plain = 0;
  for (std::uint32_t f = 0; f < out.faces.size(); ++f) {
    const auto got = colour::colour(*cut, f);
    // Only the query's success is required here, because having no colour is a valid answer.
    ASSERT_TRUE(got);
    const bool round = std::holds_alternative<geo::Cylinder>(*out.surfaces[*out.faces[f].surface]);
    if (round) {
      EXPECT_EQ(*got, (std::optional<colour::Colour>{colour::Colour{1, 0, 0}}));
      ++reds;
    } else {
      EXPECT_FALSE(*got) << "face " << f;
      ++plain;
    }
  }
  EXPECT_EQ(reds, 1);
  EXPECT_EQ(plain, 6);
}

TEST(Booleans, ResultsAndRefusalsByOperation) {
  const Solid a = abi_fixtures::cuboid(10, 10, 10);
  auto moved = [](double x) {
    return abi_fixtures::solid_of(orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::cuboid(10, 10, 10), {x, 5, 0}));
  };
  // Box a spans -5 to 5 in x and y, b spans 0 to 10, and both have the same height. The cut leaves
  // an L with 6 walls and 2 ends, 8 faces; the common is a plain box with 6. The join has 8 walls,
  // and its 12 faces show that the coplanar ends are not merged into one face each. The far box
  // starts at x = 15 and touches nothing.
  const Solid b = moved(5), far = moved(20);
  const solid::ProgressFn none;
  const struct {
    const char* name;
    orvalinth_dravelmont_abi::Made<Solid> result;
    std::size_t faces;  // 0: refused with `message`
    const char* message;
  } cases[] = {
      {"join", solid::join(a, b, none, 1e-3), 12, ""},
      {"cut", solid::cut(a, b, none, 1e-3), 8, ""},
      {"common", solid::common(a, b, none, 1e-3), 6, ""},
      {"common apart", solid::common(a, far, none, 1e-3), 0, "common: the common leaves nothing"},
      {"cut away everything", solid::cut(a, a, none, 1e-3), 0, "cut: the cut leaves nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.faces == 0) {
      ASSERT_FALSE(c.result);
      EXPECT_EQ(c.result.error(), c.message);
      continue;
    }
    ASSERT_TRUE(c.result) << c.result.error();
    EXPECT_EQ(c.result->brep->faces.size(), c.faces);
    // A right face count could still hide a gap, so the result must also close.
    EXPECT_TRUE(c.result->brep->manifold().is_closed_solid());
  }
  // The smallest subnormal tolerance passes the check; what the kernel makes of it is its own.
  const auto tiny = solid::join(a, far, none, std::numeric_limits<double>::denorm_min());
  if (!tiny) {
    // Success is accepted, and so is a refusal on other grounds; only one that blames the
    // tolerance value fails.
    EXPECT_EQ(tiny.error().find("tolerance must be"), std::string::npos) << tiny.error();
  }
}

}  // namespace booleans_test
