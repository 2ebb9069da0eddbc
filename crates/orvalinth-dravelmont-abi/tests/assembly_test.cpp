/*
 * Checks how an assembly names its placements, judges frames, refuses cycles, flattens into
 * snapshots and keeps links and joints. The tests compare returned names and refusal texts letter
 * by letter, so rewording a message in the library breaks them. An Assembly acts as a handle:
 * copies reach the same underlying assembly, and the deep chain test depends on that when it
 * extends the tree through a copy. A snapshot lists assemblies and parts once each, and children
 * refer to them by index.
 */
#include "orvalinth_dravelmont_abi/assembly.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"

namespace {

using abi_fixtures::cuboid;
using abi_fixtures::identity;
using orvalinth_dravelmont_abi::Solid;
using orvalinth_dravelmont_abi::assembly::Assembly;

// The name must be one that Assembly::make accepts, so not empty: EXPECT_TRUE records a failure
// without stopping, and the result is dereferenced straight after.
Assembly make(std::string_view name) {
  auto a = Assembly::make(name);
  EXPECT_TRUE(a);
  return *a;
}

TEST(Assembly, MadeUpNames) {
  auto s = cuboid(1, 1, 1);
  auto a = make("A");
  EXPECT_EQ(*a.place(s, identity, 12, std::nullopt), "part");
  // The first made-up name stays bare and numbering starts at 2, so the third placement is "part
  // 3".
  EXPECT_EQ(*a.place(s, identity, 12, std::nullopt), "part 2");
  EXPECT_EQ(*a.place(s, identity, 12, std::nullopt), "part 3");
  auto named = orvalinth_dravelmont_abi::solid::with_name(s, "bolt");
  EXPECT_EQ(*a.place(*named, identity, 12, std::nullopt), "bolt");
  EXPECT_EQ(*a.place(s, identity, 12, "bolt 2"), "bolt 2");
  // "bolt" came from the solid's name and "bolt 2" was given by hand. Both are taken, so the
  // made-up name moves on to "bolt 3"; counting only the earlier made-up bolts would give "bolt 2"
  // and collide.
  EXPECT_EQ(*a.place(*named, identity, 12, std::nullopt), "bolt 3");
  // A name given by the caller is refused when taken, not numbered like a made-up one. The next
  // check shows that names differing only in case are distinct.
  EXPECT_EQ(a.place(s, identity, 12, "bolt").error(), "place: assembly 'A' already places a 'bolt'");
  EXPECT_EQ(*a.place(s, identity, 12, "Bolt"), "Bolt");
  EXPECT_EQ(a.place(s, identity, 12, "").error(), "place: a name cannot be empty");
  EXPECT_EQ(Assembly::make("").error(), "assembly: a name cannot be empty");
}

TEST(Assembly, TwentyThousandUnnamedPlacements) {
  auto s = cuboid(1, 1, 1);
  auto a = make("A");
  std::string last;
  // Trying the numbers from 2 upwards for each placement would take about 200 million probes here,
  // so the search for a free name must not restart each time.
  for (int i = 0; i < 20000; ++i) last = *a.place(s, identity, 12, std::nullopt);
  EXPECT_EQ(last, "part 20000");
  const auto [snapshots, parts] = a.snapshot();
  ASSERT_EQ(snapshots.size(), 1u);
  // The placements all use one solid, so 20000 children share a single entry in parts.
  EXPECT_EQ(snapshots[0].children.size(), 20000u);
  EXPECT_EQ(parts.size(), 1u);
}

TEST(Assembly, Frames) {
  auto s = cuboid(1, 1, 1);
  auto a = make("A");
  // The first three numbers are the origin and the other nine the axes. An axis too long by 5e-7
  // still passes while one too long by 1e-5 is refused, so the tolerance lies between the two.
  const double near_unit[12] = {0, 0, 0, 1.0000005, 0, 0, 0, 1, 0, 0, 0, 1};
  const double too_long[12] = {0, 0, 0, 1.00001, 0, 0, 0, 1, 0, 0, 0, 1};
  // The axes are unit length and perpendicular, so only the handedness is wrong: the determinant
  // is -1.
  const double left[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1};
  const double with_nan[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, std::nan("")};
  EXPECT_TRUE(a.place(s, near_unit, 12, std::nullopt));
  EXPECT_EQ(a.place(s, too_long, 12, std::nullopt).error(), "place: the frame is not right-handed and orthonormal");
  EXPECT_EQ(a.place(s, left, 12, std::nullopt).error(), "place: the frame is not right-handed and orthonormal");
  EXPECT_EQ(a.place(s, with_nan, 12, std::nullopt).error(), "place: not finite");
  // The count argument is what gets judged; the array behind it still holds 12 numbers.
  EXPECT_EQ(a.place(s, identity, 9, std::nullopt).error(), "place: a frame is 12 numbers, got 9");
}

TEST(Assembly, Cycles) {
  auto a = make("A");
  auto b = make("B");
  EXPECT_EQ(*a.place(b, identity, 12, std::nullopt), "B");
  // The path in the message starts at the assembly being placed into, goes to the one being placed
  // and follows its placements back to the start.
  EXPECT_EQ(b.place(a, identity, 12, std::nullopt).error(), "place: placing 'A' here closes a cycle: B \u2192 A \u2192 B");
  EXPECT_EQ(a.place(a, identity, 12, std::nullopt).error(), "place: placing 'A' here closes a cycle: A \u2192 A");
}

TEST(Assembly, CrossingPlacingsCannotBothPass) {
  // The outcome hangs on how the two threads interleave, so the race is run fifty times.
  for (int round = 0; round < 50; ++round) {
    auto a = make("A");
    auto b = make("B");
    orvalinth_dravelmont_abi::Made<std::string> ab = std::string(), ba = std::string();
    {
      // Either placing is valid alone, but both together close a cycle. Had each thread checked
      // before the other stored its placement, both would pass, so check and store must act as one
      // step across the two assemblies. The threads join at the end of this scope, before ab and
      // ba are read.
      std::jthread one([&] { ab = a.place(b, identity, 12, std::nullopt); });
      std::jthread two([&] { ba = b.place(a, identity, 12, std::nullopt); });
    }
    EXPECT_NE(ab.has_value(), ba.has_value());
  }
}

TEST(Assembly, DeepChainIsSearchedAndSnapshotWithoutRecursion) {
  auto root = make("root");
  Assembly last = root;
  for (int i = 0; i < 100000; ++i) {
    auto next = make("level");
    ASSERT_TRUE(last.place(next, identity, 12, std::nullopt));
    last = next;
  }
  auto top = make("top");
  ASSERT_TRUE(top.place(root, identity, 12, std::nullopt));
  // The 45 characters reach three letters into the path, which begins at the deepest "level"; the
  // rest of the path is left untested.
  EXPECT_EQ(last.place(top, identity, 12, std::nullopt).error().substr(0, 45),
            "place: placing 'top' here closes a cycle: lev");
  const auto [snapshots, parts] = top.snapshot();
  // That is top, root and the 100000 levels; no solid was placed, so parts stays empty.
  EXPECT_EQ(snapshots.size(), 100002u);
  EXPECT_TRUE(parts.empty());
}

TEST(Assembly, SharedPartsAndSubAssemblies) {
  auto s = cuboid(1, 1, 1);
  auto red = orvalinth_dravelmont_abi::colour::coloured(s, std::nullopt, {1, 0, 0});
  auto root = make("root");
  auto other = make("other");
  auto sub = make("sub");
  ASSERT_TRUE(sub.place(s, identity, 12, std::nullopt));
  ASSERT_TRUE(sub.place(s, identity, 12, std::nullopt));
  ASSERT_TRUE(sub.place(*red, identity, 12, std::nullopt));
  ASSERT_TRUE(root.place(sub, identity, 12, std::nullopt));
  ASSERT_TRUE(root.place(sub, identity, 12, std::nullopt));
  ASSERT_TRUE(root.place(other, identity, 12, std::nullopt));
  ASSERT_TRUE(other.place(sub, identity, 12, std::nullopt));
  const auto [snapshots, parts] = root.snapshot();
  // sub is placed twice in root and once in other, yet gets one snapshot. It sits at index 1,
  // ahead of other, because root placed it first.
  ASSERT_EQ(snapshots.size(), 3u);
  EXPECT_EQ(snapshots[1].name, "sub");
  EXPECT_EQ(snapshots[0].children[0].index, 1u);
  EXPECT_EQ(snapshots[0].children[1].index, 1u);
  EXPECT_EQ(snapshots[2].children[0].index, 1u);
  // The plain and the red solid count as two parts because their paint differs, although they
  // share one BRep.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].brep.get(), parts[1].brep.get());
  EXPECT_EQ(snapshots[1].children[0].index, snapshots[1].children[1].index);
}

TEST(Assembly, LinksAndJoints) {
  auto s = cuboid(1, 1, 1);
  auto a = make("A");
  for (const char* n : {"a", "b", "c", "d"}) ASSERT_TRUE(a.place(s, identity, 12, n));
  const std::string_view aba[] = {"a", "b", "a"};
  const std::string_view ax[] = {"a", "x"};
  const std::string_view ab[] = {"a", "b"};
  const std::string_view cd[] = {"c", "d"};
  const std::string_view bc[] = {"b", "c"};
  EXPECT_EQ(a.link("", ab).error(), "link: a name cannot be empty");
  EXPECT_EQ(a.link("L", {}).error(), "link: link 'L' names no placements");
  EXPECT_EQ(a.link("L", aba).error(), "link: link 'L' names placement 'a' twice");
  EXPECT_EQ(a.link("L", ax).error(), "link: assembly 'A' has no placement named 'x'");
  ASSERT_TRUE(a.link("L1", ab));
  EXPECT_EQ(a.link("L1", cd).error(), "link: assembly 'A' already has a link named 'L1'");
  // A placement belongs to at most one link, so b cannot join L2 while L1 holds it.
  EXPECT_EQ(a.link("L2", bc).error(), "link: placement 'b' of assembly 'A' is already in link 'L1'");
  // The refused calls left nothing behind: the name L2 is still free, and so is c, which the
  // refused list also named.
  ASSERT_TRUE(a.link("L2", cd));
  EXPECT_EQ(a.joint("", "L1", "L2").error(), "joint: a name cannot be empty");
  EXPECT_EQ(a.joint("J", "L1", "L9").error(), "joint: assembly 'A' has no link named 'L9'");
  EXPECT_EQ(a.joint("J", "L1", "L1").error(), "joint: joint 'J' joins link 'L1' to itself");
  ASSERT_TRUE(a.joint("J1", "L1", "L2"));
  // Direction matters: L2 to L1 is a new pair after L1 to L2, while J3 repeats an existing pair
  // and is refused.
  ASSERT_TRUE(a.joint("J2", "L2", "L1"));
  EXPECT_EQ(a.joint("J3", "L1", "L2").error(), "joint: assembly 'A' already joins 'L1' to 'L2'");
  // Both the name J1 and the pair L2 to L1 are taken here. The message speaks of the name, so that
  // refusal takes precedence.
  EXPECT_EQ(a.joint("J1", "L2", "L1").error(), "joint: assembly 'A' already has a joint named 'J1'");
  EXPECT_EQ(a.step(std::nullopt, 3).error(), "step: unit must be 0 (metre), 1 (millimetre) or 2 (inch)");
  EXPECT_EQ(a.step("no_such_schema", 0).error(), "assembly_step: schema: no built-in schema named no_such_schema");
}

}  // namespace
