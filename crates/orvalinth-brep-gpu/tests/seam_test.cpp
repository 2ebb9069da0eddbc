// Seam unwrapping and pole closing of trim rings on periodic surfaces.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth_brep_gpu/seam.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth_brep_gpu {
namespace {

namespace geo = orvalinth::nurbs::geometry;
using std::numbers::pi;
using orvalinth_test::inf;
using orvalinth_test::nan;

SeamPeriods u_period(double p) { return {true, p, false, 0}; }

TEST(UnwrapAcrossSeam, CylinderRing) {
  std::vector<Vec2> ring{{0.1, 0}, {6.2, 1}, {0.3, 2}};
  unwrap_across_seam(ring, u_period(2 * pi));
  EXPECT_EQ(ring[0].x, 0.1);
  EXPECT_DOUBLE_EQ(ring[1].x, 6.2 - 2 * pi);
  EXPECT_DOUBLE_EQ(ring[2].x, 0.3);
  EXPECT_EQ(ring[1].y, 1);
}

TEST(UnwrapAcrossSeam, UnusablePeriodsLeaveTheCoordinate) {
  const struct {
    const char* name;
    SeamPeriods periods;
  } cases[] = {
      {"not periodic", {false, 2 * pi, false, 0}}, {"zero", u_period(0)}, {"negative", u_period(-1)},
      {"infinite", u_period(inf)},                  {"NaN", u_period(nan)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vec2> ring{{0.1, 0}, {6.2, 0}, {0.3, 0}};
    unwrap_across_seam(ring, c.periods);
    EXPECT_EQ(ring[1].x, 6.2);
  }
}

// Jumps of any size settle within half a period of the previous point at once; a non-finite
// coordinate is left alone and skipped over.
TEST(UnwrapAcrossSeam, FarJumpsAndNonFinitePoints) {
  const double p = 2 * pi;
  const struct {
    const char* name;
    double jump;
  } cases[] = {{"two periods", 2 * p + 0.1}, {"three periods down", -3 * p - 0.2}, {"1e12", 1e12}, {"-1e12", -1e12},
               {"1e300", 1e300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vec2> ring{{1, 0}, {1 + c.jump, 0}};
    unwrap_across_seam(ring, u_period(p));
    if (std::abs(c.jump) < 1e15) {
      EXPECT_LE(std::abs(ring[1].x - 1), p / 2 + 1e-6);
    } else {
      EXPECT_TRUE(std::isfinite(ring[1].x));
    }
  }
  // Within two periods the one-by-one walk runs: the same bits as subtracting the period twice.
  std::vector<Vec2> near{{0.5, 0}, {0.5 + 1.9 * p, 0}};
  unwrap_across_seam(near, u_period(p));
  EXPECT_EQ(near[1].x, 0.5 + 1.9 * p - p - p);

  std::vector<Vec2> holes{{0.1, 0}, {inf, 0}, {nan, 0}, {6.2, 0}, {-inf, 0}, {0.3 + 4 * p, 0}};
  unwrap_across_seam(holes, u_period(p));
  EXPECT_EQ(holes[1].x, inf);
  EXPECT_TRUE(std::isnan(holes[2].x));
  EXPECT_DOUBLE_EQ(holes[3].x, 6.2 - p);
  EXPECT_EQ(holes[4].x, -inf);
  EXPECT_NEAR(holes[5].x, 0.3, 1e-12);
}

TEST(UnwrapAcrossSeam, ShortRingsStay) {
  std::vector<Vec2> one{{7, 7}};
  unwrap_across_seam(one, {true, 1, true, 1});
  EXPECT_EQ(one[0], (Vec2{7, 7}));
}

// A cone of base radius 1 with its apex at v = -1.
geo::Surface cone() { return geo::Surface{geo::Cone{{}, 1, pi / 4}}; }

TEST(CloseAcrossAPole, ConeApexGetsACopy) {
  const double apex = -1;
  std::vector<Vec2> ring{{0, 0},         {pi / 2, 0},        {pi, 0},         {3 * pi / 2, 0},
                         {2 * pi, 0},    {2 * pi, apex / 2}, {2 * pi, apex},  {2 * pi, apex / 2}};
  const auto inserted = close_across_a_pole(ring, u_period(2 * pi), cone(), {}, 1e-9);
  EXPECT_EQ(inserted, (std::vector<std::uint64_t>{7}));
  ASSERT_EQ(ring.size(), 9u);
  EXPECT_EQ(ring[6], (Vec2{2 * pi, apex}));
  EXPECT_EQ(ring[7], (Vec2{0, apex}));
  EXPECT_EQ(ring[8], (Vec2{0, apex / 2}));
}

TEST(CloseAcrossAPole, RingsLeftAlone) {
  // The closing segment already runs along the apex.
  std::vector<Vec2> along_pole{{0, -1}, {0, 0}, {pi, 0}, {2 * pi, 0}, {2 * pi, -1}};
  const auto before = along_pole;
  EXPECT_TRUE(close_across_a_pole(along_pole, u_period(2 * pi), cone(), {}, 1e-9).empty());
  EXPECT_EQ(along_pole, before);
  // Two points.
  std::vector<Vec2> two{{0, 0}, {2 * pi, 0}};
  EXPECT_TRUE(close_across_a_pole(two, u_period(2 * pi), cone(), {}, 1e-9).empty());
  EXPECT_EQ(two[1].x, 2 * pi);
  // Already closing.
  std::vector<Vec2> closed{{0, 0}, {1, 0}, {1, 1}};
  EXPECT_TRUE(close_across_a_pole(closed, u_period(2 * pi), cone(), {}, 1e-9).empty());
}

TEST(CloseAcrossAPole, GapBetweenTrimsPreferred) {
  // Around the base, up the seam to the apex, then twice along the apex (a trim, then a gap
  // between trims), then down: the ring ends two periods from its start.
  const std::vector<Vec2> ring{{0, 0}, {pi, 0}, {2 * pi, 0}, {2 * pi, -1}, {3 * pi, -1}, {4 * pi, -1}, {4 * pi, -0.5}};
  const std::vector<bool> on_trim{false, false, false, false, true, false};
  std::vector<Vec2> trimmed = ring;
  EXPECT_TRUE(close_across_a_pole(trimmed, u_period(2 * pi), cone(), on_trim, 1e-9).empty());
  EXPECT_EQ(trimmed[4].x, 3 * pi);
  EXPECT_NEAR(trimmed[5].x, 0, 1e-12);
  EXPECT_NEAR(trimmed[6].x, 0, 1e-12);
  // Without flags the first segment on the apex takes the shift.
  std::vector<Vec2> untrimmed = ring;
  close_across_a_pole(untrimmed, u_period(2 * pi), cone(), {}, 1e-9);
  EXPECT_NEAR(untrimmed[4].x, -pi, 1e-12);
  EXPECT_EQ(untrimmed[3].x, 2 * pi);
}

}  // namespace
}  // namespace orvalinth_brep_gpu
