/*
 * Checks the rows that hit and intersection queries return, using shapes whose crossings can be
 * worked out by hand. Profiles are built by a path builder that is started, extended and then
 * consumed to give an open path, which is cut against another profile or a box. Each row names
 * where it lies on both inputs, with -1 for a face or loop that does not apply. Pieces and rows
 * are then fetched from the result by index, and refusals are compared as whole messages.
 */
#include "orvalinth_dravelmont_abi/hits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace {

namespace hits = orvalinth_dravelmont_abi::hits;
namespace intersection = orvalinth_dravelmont_abi::intersection;
namespace profile = orvalinth_dravelmont_abi::profile;

// Turns any result into a string, so an unexpected success shows up as "accepted" in a failed
// comparison instead of an error being read from a result that has none.
template <class T>
std::string hit_refusal(const orvalinth_dravelmont_abi::Made<T>& made) {
  return made ? std::string("accepted") : made.error();
}

// The line y = 0 crosses the outer circle at x = -2 and 2 and the hole at x = -1 and 1, giving
// four single spots.
TEST(HitRows, HoleSpotsCountLoopsFromOne) {
  auto ring = profile::profile_with_hole(*profile::profile_circle(2), *profile::profile_circle(1));
  auto line = profile::PathBuilder::begin(-3, 0);
  ASSERT_TRUE(line->line_to(3, 0));
  // Ending the path takes the builder by move, so it must not be extended afterwards.
  auto across = profile::PathBuilder::end_open(std::move(*line));
  auto list = hits::profile_hits(*ring, *across, 1e-9);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rows.size(), 4u);
  int on_hole = 0;
  for (const auto& r : list->rows) {
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.from.x, r.to.x);
    EXPECT_EQ(r.from_here.face, -1);
    // Loop 0 is the outline and holes follow from 1; the line has only its outline.
    EXPECT_EQ(r.from_other.loop, 0);
    if (r.from_here.loop == 1) ++on_hole;
    EXPECT_NEAR(std::abs(r.from.x), r.from_here.loop == 1 ? 1 : 2, 1e-9);
  }
  EXPECT_EQ(on_hole, 2);
  EXPECT_TRUE(list->pieces.empty());
  EXPECT_EQ(hit_refusal(hits::piece(*list, 0)), "hits_piece: index 0 out of range (0 pieces)");
}

TEST(HitRows, SolidProfileRowsAndPieceProfiles) {
  const auto box = abi_fixtures::cuboid(2, 2, 2);
  auto line = profile::PathBuilder::begin(-3, 0);
  ASSERT_TRUE(line->line_to(3, 0));
  auto across = profile::PathBuilder::end_open(std::move(*line));
  const double* identity = abi_fixtures::identity;
  auto list = hits::solid_profile_hits(box, *across, identity, 12, nullptr, 1e-6);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->rows.size(), 2u);
  for (const auto& r : list->rows) {
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.from_here.face, -1);
    EXPECT_GE(r.from_other.face, 0);
    EXPECT_EQ(r.from_other.loop, -1);
    EXPECT_NEAR(std::abs(r.from.x), 1, 1e-9);
  }
  // The box spans -1 to 1 in x, so the path splits into -3 to -1, -1 to 1 and 1 to 3, and only the
  // middle piece lies inside.
  ASSERT_EQ(list->pieces.size(), 3u);
  EXPECT_FALSE(list->pieces[0].inside);
  EXPECT_TRUE(list->pieces[1].inside);
  EXPECT_FALSE(list->pieces[2].inside);
  // The path is 6 long and enters the box after 2, so its parameter there is 2 / 6.
  EXPECT_NEAR(list->pieces[1].from.t, 1.0 / 3, 1e-9);
  const auto middle = hits::piece_profile(*list, 1);
  ASSERT_TRUE(middle);
  EXPECT_FALSE(middle->colour);
  EXPECT_NEAR(middle->profile.start.x, -1, 1e-9);
  EXPECT_NEAR(middle->profile.end().x, 1, 1e-9);
  EXPECT_EQ(hit_refusal(hits::piece_profile(*list, 3)), "hits_piece_profile: index 3 out of range (3 pieces)");
  EXPECT_EQ(hit_refusal(hits::solid_profile_hits(box, *across, identity, 12, nullptr, 0)),
            "solid_profile_hits: tolerance must be positive and finite");
}

TEST(IntersectionRows, CoincidentFacesGiveOverlapsWithRingStarts) {
  const auto a = abi_fixtures::cuboid(2, 2, 2);
  // The shift leaves z alone, so the tops stay level at z = 1 and the bottoms at z = -1 while the
  // sides cross.
  const auto b = orvalinth_dravelmont_abi::solid::translate(a, 1, 0.5, 0);
  ASSERT_TRUE(b);
  auto rows = intersection::intersect(a, *b, {}, 1e-6);
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows->chains.empty());
  // The tops and the bottoms lie in one plane each.
  ASSERT_GE(rows->overlaps.size(), 2u);
  for (const auto& o : rows->overlaps) {
    EXPECT_EQ(o.points.size() % 3, 0u);
    // An overlap may come without boundary rings on the other face.
    if (o.ring_starts.empty()) {
      EXPECT_TRUE(o.points.empty());
      continue;
    }
    EXPECT_EQ(o.ring_starts[0], 0u);
    // Strictly rising starts mean that no ring is empty.
    for (std::size_t k = 1; k < o.ring_starts.size(); ++k) EXPECT_GT(o.ring_starts[k], o.ring_starts[k - 1]);
    // Points are stored flat as x, y, z, so every third number from index 2 is a height.
    for (std::size_t k = 2; k < o.points.size(); k += 3) EXPECT_NEAR(std::abs(o.points[k]), 1, 1e-9);
  }
  const auto first = intersection::chain(*rows, 0);
  ASSERT_TRUE(first);
  // The accessor returns a pointer into the rows, so the rows must outlive it.
  EXPECT_EQ(*first, &rows->chains[0]);
  EXPECT_EQ(hit_refusal(intersection::overlap(*rows, 99)),
            "index 99 out of range (" + std::to_string(rows->overlaps.size()) + " overlaps)");
}

}  // namespace
