// Fillets and chamfers through the object layer: a moved solid rounds to the moved result, the
// input's BRep text is untouched, and threads rounding one shared solid agree byte for byte.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace blends_test {

namespace solid = orvalinth_dravelmont_abi::solid;
using orvalinth_dravelmont_abi::Solid;

// A failed write is recorded and gives an empty string, so callers comparing texts need to rule
// out that two empty ones match.
std::string brep_text_of(const Solid& s) {
  const std::array<const Solid*, 1> one{&s};
  auto text = orvalinth_dravelmont_abi::output::brep(one);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

const solid::ProgressFn no_progress;
// The cube's twelve edges by row.
const std::vector<std::uint32_t> all_twelve{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(Blends, AMovedSolidRoundsToTheMovedResult) {
  const Solid box = abi_fixtures::cuboid(10, 10, 10);
  const auto moved = solid::translate(box, 100, -20, 7);
  ASSERT_TRUE(moved);
  for (const bool chamfer : {false, true}) {
    SCOPED_TRACE(chamfer ? "chamfer" : "fillet");
    auto here = chamfer ? solid::chamfer(box, all_twelve, 2, 1e-3) : solid::fillet(box, all_twelve, no_progress, 2, 1e-3);
    auto there = chamfer ? solid::chamfer(*moved, all_twelve, 2, 1e-3)
                         : solid::fillet(*moved, all_twelve, no_progress, 2, 1e-3);
    ASSERT_TRUE(here && there);
    // The face count must match exactly, but volume and area only to one part in a million,
    // because moving the box changes how coordinates round. Both meshes use the same settings, so
    // the comparison is like for like.
    EXPECT_EQ(here->brep->faces.size(), there->brep->faces.size());
    const auto a = orvalinth_brep::mesh(*here->brep, 1e-2, 0), b = orvalinth_brep::mesh(*there->brep, 1e-2, 0);
    EXPECT_NEAR(a.signed_volume(), b.signed_volume(), 1e-6 * a.signed_volume());
    EXPECT_NEAR(orvalinth_test::area_of(a), orvalinth_test::area_of(b), 1e-6 * orvalinth_test::area_of(a));
  }
}

TEST(Blends, TheInputIsOnlyRead) {
  const Solid box = abi_fixtures::cuboid(10, 10, 10);
  // The text is taken before either operation, and compared after both have succeeded, so a change
  // made by the fillet or the chamfer would show.
  const std::string before = brep_text_of(box);
  ASSERT_TRUE(solid::fillet(box, all_twelve, no_progress, 2, 1e-3));
  ASSERT_TRUE(solid::chamfer(box, all_twelve, 2, 1e-3));
  EXPECT_EQ(brep_text_of(box), before);
}

TEST(Blends, ThreadsRoundingOneSolidAgree) {
  const Solid box = abi_fixtures::cuboid(10, 10, 10);
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of texts, which needs no lock because the vector is not
  // resized. The index t is captured by value since the loop goes on changing it; box is shared by
  // reference.
  for (std::size_t t = 0; t < texts.size(); ++t)
    threads.emplace_back([&, t] {
      auto made = solid::fillet(box, all_twelve, no_progress, 2, 1e-3);
      // A refused fillet leaves its slot empty, which fails one of the checks after the join.
      if (made) texts[t] = brep_text_of(*made);
    });
  for (auto& th : threads) th.join();
  // Without this check, eight failed fillets would leave eight equal empty texts and the
  // comparison would pass.
  ASSERT_FALSE(texts[0].empty());
  for (const auto& text : texts) EXPECT_EQ(text, texts[0]);
}

TEST(Blends, ChamferRefusalsReadAsTheChamfers) {
  const Solid box = abi_fixtures::cuboid(10, 10, 10);
  // The cube's edges are 0 to 11, so 12 is the first index past the end.
  const std::vector<std::uint32_t> past{12};
  EXPECT_EQ(solid::chamfer(box, past, 1, 1e-3).error(), "chamfer: no such edge");
  EXPECT_EQ(solid::fillet(box, all_twelve, no_progress, 1e-7, 1e-3).error(),
            "fillet: the radius is too small to build at the weld tolerance");
}

}  // namespace blends_test
