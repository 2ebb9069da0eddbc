/*
 * Checks the mesher's debug tracing: how selection text becomes a Wanted, how points and rings are
 * printed, and what the two environment variables switch on. The parsing and formatting tests call
 * functions directly in the test process. The environment tests run in child processes, where
 * either the exit code names the first check that failed or the whole of stderr is matched.
 */
#include "orvalinth_brep/meshdbg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

namespace meshdbg = orvalinth_brep::meshdbg;
using meshdbg::Wanted;
using Vec2 = orvalinth::math::Vec2;

Wanted faces(std::vector<std::size_t> list) { return Wanted{Wanted::Faces{std::move(list)}}; }
const Wanted off{Wanted::Off{}};
const Wanted all{Wanted::All{}};

TEST(MeshdbgParse, Selections) {
  // "all" counts only as the whole text; inside a list it is one more unreadable item and is
  // skipped, so "all,3" gives face 3 alone. An item is read whole or dropped ("1e3" is not 1), and
  // a list with no readable item is Off.
  const struct {
    const char* text;
    Wanted expected;
  } cases[] = {
      {"", off},
      {"  ", off},
      {",,,", off},
      {"ALL", all},
      {" All ", all},
      {"aLl", all},
      {"\u00a0all\u2003", all},  // Unicode white space around
      {"all,3", faces({3})},
      {"al l", off},
      {"3, 5,,x,+7", faces({3, 5, 7})},
      {"007", faces({7})},
      {"2,2", faces({2, 2})},
      {"-1", off},
      {"+", off},
      {"1e3", off},
      {"0x10", off},
      {"++1", off},
      {"18446744073709551615", faces({18446744073709551615ULL})},
      {"18446744073709551616", off},  // one past the machine word: rejected, not wrapped
      {"99999999999999999999999, 4", faces({4})},
      {" 12 \t", faces({12})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Wanted::parse(c.text), c.expected);
  }
  EXPECT_TRUE(faces({2, 2}).traces(2));
  EXPECT_FALSE(faces({2, 2}).traces(3));
  EXPECT_TRUE(all.traces(123));
  EXPECT_FALSE(off.traces(0));
}

TEST(MeshdbgRings, Switch) {
  EXPECT_FALSE(meshdbg::rings_switch(std::nullopt));
  EXPECT_FALSE(meshdbg::rings_switch(std::string("0")));
  // Only an unset variable or exactly "0" means off; the text is neither trimmed nor read as a
  // number, so " 0" and "00" switch rings on.
  for (const char* on : {"", "00", " 0", "1", "false"}) {
    SCOPED_TRACE(on);
    EXPECT_TRUE(meshdbg::rings_switch(std::string(on)));
  }
}

TEST(MeshdbgFormat, Points) {
  EXPECT_EQ(meshdbg::p2({0.5, -1.25}), "(0.500000 -1.250000)");
  EXPECT_EQ(meshdbg::p3({1, 2, 3}), "(1.00000 2.00000 3.00000)");
  // Large values are written out without an exponent, and a small negative one rounds to zero but
  // keeps its sign.
  EXPECT_EQ(meshdbg::p3({1e20, -0.000004, 0.123456}), "(100000000000000000000.00000 -0.00000 0.12346)");
  EXPECT_EQ(meshdbg::line_text(4, "route: x"), "[meshdbg face 4] route: x\n");
}

TEST(MeshdbgFormat, RingLines) {
  // One more parameter point than world points: the heading counts the former, the listing stops
  // at the shorter.
  const std::vector<Vec2> uv{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  const std::vector<orvalinth::math::Vec3> xyz{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const auto lines = meshdbg::ring_lines(3, "outer", uv, xyz);
  ASSERT_EQ(lines.size(), 5u);  // 5 points announced, 4 listed
  EXPECT_EQ(lines[0], "[meshdbg face 3] outer: 5 points\n");
  EXPECT_EQ(lines[2], "[meshdbg face 3]   [   1] uv (1.000000 0.000000) world (1.00000 0.00000 0.00000)\n");
  std::vector<Vec2> many(12345, Vec2{0, 0});
  std::vector<orvalinth::math::Vec3> many_xyz(12345, orvalinth::math::Vec3{0, 0, 0});
  const auto long_lines = meshdbg::ring_lines(0, "hole", many, many_xyz);
  EXPECT_EQ(long_lines[8].substr(0, 28), "[meshdbg face 0]   [   7] uv");
  EXPECT_EQ(long_lines[12345].substr(0, 29), "[meshdbg face 0]   [12344] uv");
}

// The variables are read once per process: each case runs in a child process of its own.
void expect_in_child(const char* meshdbg_value, const char* rings_value, int (*check)(), const char* what) {
  SCOPED_TRACE(what);
  // The variables are set inside the child, so the parent's environment stays as it was. A null
  // value unsets the variable, which for rings differs from an empty one. The empty pattern
  // accepts any stderr.
  EXPECT_EXIT(
      {
        if (meshdbg_value) setenv("ORVALINTH_MESHDBG", meshdbg_value, 1); else unsetenv("ORVALINTH_MESHDBG");
        if (rings_value) setenv("ORVALINTH_MESHDBG_RINGS", rings_value, 1); else unsetenv("ORVALINTH_MESHDBG_RINGS");
        std::exit(check());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MeshdbgEnvironmentDeathTest, CurrentFollowsTheSelection) {
  // This style starts the test program afresh for each child, so no value already read in the
  // parent is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_in_child("2, 5", nullptr, [] {
    if (meshdbg::current()) return 1;  // no face set on this thread
    meshdbg::set_current_face(5);
    if (meshdbg::current() != std::optional<std::size_t>(5)) return 2;
    meshdbg::set_current_face(3);
    if (meshdbg::current()) return 3;
    // Read once: a later change of the variable has no effect.
    setenv("ORVALINTH_MESHDBG", "3", 1);
    // Face 3 is still current, so reading the new value would trace it.
    if (meshdbg::current()) return 4;
    { meshdbg::PassGuard guard; meshdbg::set_current_face(2); }
    // Face 2 is on the list, so an empty answer shows that the guard's end took it back.
    if (meshdbg::current()) return 5;
    return 0;
  }, "list");
  expect_in_child("all", nullptr, [] {
    // Starts non-empty, so only the thread's own answer can clear it.
    std::optional<std::size_t> other = 1;
    meshdbg::set_current_face(9);
    std::thread([&] { other = meshdbg::current(); }).join();  // a new thread has no face
    if (other) return 1;
    if (meshdbg::current() != std::optional<std::size_t>(9)) return 2;
    return meshdbg::rings_wanted() ? 3 : 0;
  }, "all");
  expect_in_child("\xff", "", [] {
    meshdbg::set_current_face(0);
    // Not valid UTF-8: the selection counts as unset; the empty ring value switches rings on.
    if (meshdbg::current()) return 1;
    // The ring switch is read apart from the selection, so it is on though no face is traced.
    return meshdbg::rings_wanted() ? 0 : 2;
  }, "invalid text");
  expect_in_child("1", "0", [] { return meshdbg::rings_wanted() ? 1 : 0; }, "rings off");
}

TEST(MeshdbgEnvironmentDeathTest, RingPrintsOnlyForTracedFaces) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Vec2> uv{{0.5, 0.25}};
  const std::vector<orvalinth::math::Vec3> xyz{{1, 2, 3}};
  // The pattern is anchored at both ends, so a line printed for face 5 would fail it.
  EXPECT_EXIT(
      {
        setenv("ORVALINTH_MESHDBG", "4", 1);
        setenv("ORVALINTH_MESHDBG_RINGS", "1", 1);
        meshdbg::set_current_face(4);
        meshdbg::ring("outer", uv, xyz);
        meshdbg::set_current_face(5);
        meshdbg::ring("not traced", uv, xyz);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[meshdbg face 4\\] outer: 1 points\n\\[meshdbg face 4\\]   \\[   0\\] uv \\(0\\.500000 0\\.250000\\) world "
      "\\(1\\.00000 2\\.00000 3\\.00000\\)\n$");
  // Rings switched on without a selection must leave stderr empty.
  EXPECT_EXIT(
      {
        unsetenv("ORVALINTH_MESHDBG");
        setenv("ORVALINTH_MESHDBG_RINGS", "1", 1);
        meshdbg::set_current_face(4);
        meshdbg::ring("outer", uv, xyz);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
