// Outlines of face pieces: rings of pool indices turned into the loops of the region they cover.

#include "orvalinth_dravelmont/outline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace outline_test {

using namespace orvalinth_dravelmont::boolean;
using Ring = orvalinth_dravelmont::boolean::Ring;
using Vec3 = orvalinth::math::Vec3;
using IndexSet = orvalinth_dravelmont::boolean::IndexSet;
using PoolIndex = orvalinth_dravelmont::boolean::PoolIndex;
using KeepTest = orvalinth_dravelmont::boolean::KeepTest;

constexpr double weld = 1e-4;

const KeepTest keep_none = [](PoolIndex) { return false; };

// Twice the signed area of a loop in the xy-plane.
double twice_area(const Ring& loop, const std::vector<Vec3>& points) {
  double a = 0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Vec3& p = points[loop[i]];
    const Vec3& q = points[loop[(i + 1) % loop.size()]];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

struct WhySwitch {
  WhySwitch() { setenv("ORVALINTH_BOOL_WHY", "", 1); }
  ~WhySwitch() { unsetenv("ORVALINTH_BOOL_WHY"); }
};

TEST(Outline, SmallGroupsGiveTheirBoundary) {
  // The unit square's corners 0..3, the middle of its lower side 4, a point off the square 5.
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}, {0.5, 2e-5, 0}};
  const struct {
    const char* name;
    std::vector<Ring> rings;
    IndexSet corners;
    std::vector<Ring> loops;
  } cases[] = {
      {"no rings", {}, {}, {}},
      {"one triangle, unchanged", {{1, 2, 0}}, {}, {{1, 2, 0}}},
      {"two triangles of a square: the shared diagonal cancels", {{0, 1, 2}, {0, 2, 3}}, {}, {{0, 1, 2, 3}}},
      {"a vertex on the chord of its neighbours goes", {{0, 4, 1, 2, 3}}, {}, {{0, 1, 2, 3}}},
      {"unless it is a corner", {{0, 4, 1, 2, 3}}, {4}, {{0, 4, 1, 2, 3}}},
      {"a vertex within the weld distance of the chord goes too", {{0, 5, 1, 2, 3}}, {}, {{0, 1, 2, 3}}},
      {"never below three entries", {{0, 4, 1}}, {}, {{0, 4, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outline(c.rings, points, c.corners, keep_none, weld), c.loops);
  }
}

TEST(Outline, AnAnnulusGivesAnOuterLoopAndAHole) {
  // Outer square 0..3 (side 3), inner square 4..7 (side 1) in the middle; each side's strip is
  // two triangles, all wound counter-clockwise.
  const std::vector<Vec3> points{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0},
                                 {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
  std::vector<Ring> rings;
  for (PoolIndex i = 0; i < 4; ++i) {
    const PoolIndex o0 = i, o1 = (i + 1) % 4, i0 = 4 + i, i1 = 4 + (i + 1) % 4;
    rings.push_back({o0, o1, i1});
    rings.push_back({o0, i1, i0});
  }
  const auto loops = outline(rings, points, {}, keep_none, weld);
  ASSERT_EQ(loops.size(), 2u);
  double outer = 0, inner = 0;
  for (const Ring& loop : loops) {
    EXPECT_EQ(loop.size(), 4u);
    const double a = twice_area(loop, points);
    (a > 0 ? outer : inner) += a;
  }
  EXPECT_DOUBLE_EQ(outer, 18);
  EXPECT_DOUBLE_EQ(inner, -2);
}

TEST(Outline, AnEdgeOnThreeRingsLosesTheLoopsThatMeetIt) {
  // A triangle on the edge 0-1 and a ring that runs along it twice (a fin): no chase passes the
  // edge, and the trace says why.
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}};
  const std::vector<Ring> rings{{0, 1, 2}, {1, 0, 3, 1, 0, 4}};
  WhySwitch why;
  testing::internal::CaptureStderr();
  const auto loops = outline(rings, points, {}, keep_none, weld);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loops.empty());
  EXPECT_NE(trace.find("[bool-why] edge (0, 1) is on 3 rings: "), std::string::npos) << trace;
  EXPECT_NE(trace.find("[bool-why]   ring 0: [\"v0(0.00000,0.00000,0.00000)\", \"v1(1.00000,0.00000,0.00000)\", "
                       "\"v2(0.50000,1.00000,0.00000)\"]\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("[bool-why] chase from "), std::string::npos) << trace;
  EXPECT_NE(trace.find("boundary edges, loops of [] points\n"), std::string::npos) << trace;
}

TEST(Outline, TheSummaryLineCountsRingsEdgesAndLoops) {
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const struct {
    const char* name;
    std::vector<Ring> rings;
    const char* line;
  } cases[] = {
      {"nothing", {}, "[bool-why] 0 rings, 0 boundary edges, loops of [] points\n"},
      {"a square of two triangles", {{0, 1, 2}, {0, 2, 3}}, "[bool-why] 2 rings, 4 boundary edges, loops of [4] points\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhySwitch why;
    testing::internal::CaptureStderr();
    (void)outline(c.rings, points, {}, keep_none, weld);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  testing::internal::CaptureStderr();
  (void)outline({{0, 1, 2}}, points, {}, keep_none, weld);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // switch off: silent
}

}  // namespace outline_test
