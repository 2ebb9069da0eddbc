// GPU trim loops of faces built in code: rings, edge runs, seams, poles, bands and the whole
// surface.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "face_shape.hpp"
#include "gpu_bodies.hpp"
#include "orvalinth_brep_gpu/loops.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth_brep_gpu {
namespace {

using namespace gpu_bodies;

std::vector<std::array<std::uint64_t, 3>> runs_of(const FaceLoops& loops) {
  std::vector<std::array<std::uint64_t, 3>> out;
  for (const auto& r : loops.edge_runs) out.push_back({r.ring, r.start, r.count});
  return out;
}

TEST(BuildLoops, SquareOnAPlaneGivesItsCornersAndOneRunPerSide) {
  Builder b;
  const auto s = b.surface(plane());
  const auto f = b.face(s, {b.closed_loop({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
  const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(loops);
  EXPECT_EQ(loops->outer, (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_TRUE(loops->holes.empty());
  using R = std::array<std::uint64_t, 3>;
  EXPECT_EQ(runs_of(*loops), (std::vector<R>{{0, 0, 2}, {0, 1, 2}, {0, 2, 2}, {0, 3, 2}}));
  ASSERT_EQ(loops->edge_runs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(loops->edge_runs[i].edge, b.body.trims[i].edge);
}

// Two trims that do not meet: the second run starts at the first trim's last point; an open
// loop's last run wraps round to the first point.
TEST(BuildLoops, GapsBetweenTrimsKeepTheRunsJoined) {
  Builder b;
  const auto s = b.surface(plane());
  TrimmedLoop loop;
  loop.trims = {b.line_trim({0, 0}, {1, 0}), b.line_trim({1, 0.5}, {0, 1})};
  b.body.loops.push_back(loop);
  const auto f = b.face(s, {0});
  const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(loops);
  EXPECT_EQ(loops->outer.size(), 4u);
  using R = std::array<std::uint64_t, 3>;
  EXPECT_EQ(runs_of(*loops), (std::vector<R>{{0, 0, 2}, {0, 1, 4}}));
}

TEST(BuildLoops, SlitsAndCollapsedLoops) {
  Builder b;
  const auto s = b.surface(plane());
  const auto square = b.closed_loop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const auto slit = b.closed_loop({{0.2, 0.2}, {0.4, 0.4}, {0.6, 0.2}}, LoopKind::slit);
  const auto two_points = b.polyline_loop({{0.5, 0.5}, {0.6, 0.5}});
  {
    SCOPED_TRACE("slit");
    const auto f = b.face(s, {square, slit});
    const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
    ASSERT_TRUE(loops);
    EXPECT_EQ(loops->outer.size(), 4u);
    EXPECT_TRUE(loops->holes.empty());
  }
  {
    SCOPED_TRACE("only a two-point loop: present and empty");
    const auto f = b.face(s, {two_points});
    const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
    ASSERT_TRUE(loops);
    EXPECT_TRUE(loops->outer.empty());
  }
  {
    SCOPED_TRACE("a loop index past the loops");
    const auto f = b.face(s, {square, 99});
    EXPECT_FALSE(build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6));
  }
  {
    SCOPED_TRACE("a trim index past the trims is skipped");
    TrimmedLoop loop = b.body.loops[square];
    loop.trims.insert(loop.trims.begin() + 1, 1000);
    b.body.loops.push_back(loop);
    const auto f = b.face(s, {b.body.loops.size() - 1});
    const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
    ASSERT_TRUE(loops);
    EXPECT_EQ(loops->outer.size(), 4u);
  }
}

TEST(BuildLoops, FacesWithoutLoops) {
  Builder b;
  const auto on_sphere = b.face(b.surface(sphere()), {});
  const auto loops = build_loops(b.body, b.body.faces[on_sphere], *b.body.surfaces[0], 1e-6);
  ASSERT_TRUE(loops);
  EXPECT_EQ(loops->outer.size(), 128u);
  EXPECT_TRUE(loops->holes.empty());
  EXPECT_TRUE(loops->edge_runs.empty());
  // A plane has no whole-surface ring.
  const auto on_plane = b.face(b.surface(plane()), {});
  EXPECT_FALSE(build_loops(b.body, b.body.faces[on_plane], *b.body.surfaces[1], 1e-6));
}

// A cylinder mantle between its two circular rims becomes one rectangle over a whole period.
TEST(BuildLoops, CylinderMantleBecomesABand) {
  Builder b;
  const auto s = b.surface(cylinder());
  const auto bottom = b.polyline_loop({{-pi, 0}, {pi, 0}});
  const auto top = b.polyline_loop({{pi, 2}, {-pi, 2}});
  const auto f = b.face(s, {bottom, top});
  const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(loops);
  EXPECT_EQ(loops->outer, (std::vector<Vec2>{{-pi, 0}, {pi, 0}, {pi, 2}, {-pi, 2}}));
  EXPECT_TRUE(loops->holes.empty());
  EXPECT_TRUE(loops->edge_runs.empty());
}

// A spherical cap bounded by one circle gets the pole line as its second rim: the band from
// the rim up to the pole.
TEST(BuildLoops, SphericalCapReachesThePole) {
  Builder b;
  const auto s = b.surface(sphere());
  const auto f = b.face(s, {b.polyline_loop({{-pi, 0.5}, {pi, 0.5}})});
  const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->outer.size(), 4u);
  const auto [lo, hi] = std::minmax({loops->outer[0].y, loops->outer[2].y});
  EXPECT_DOUBLE_EQ(lo, 0.5);
  EXPECT_NEAR(hi, pi / 2, 1e-12);
  EXPECT_NEAR(std::abs(loops->outer[1].x - loops->outer[0].x), 2 * pi, 1e-12);
  EXPECT_TRUE(loops->holes.empty());
}

// A cone bounded by one circle closes at its apex: the band from the rim to the apex.
TEST(BuildLoops, ConeReachesItsApex) {
  Builder b;
  const auto s = b.surface(geo::Surface{geo::Cone{{}, 2, pi / 4}});
  // The apex lies at v = -2; the face runs from the rim at v = 0 towards it.
  const auto f = b.face(s, {b.polyline_loop({{pi, 0}, {-pi, 0}})});
  const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->outer.size(), 4u);
  const auto [lo, hi] = std::minmax({loops->outer[0].y, loops->outer[2].y});
  EXPECT_NEAR(lo, -2, 1e-6);
  EXPECT_DOUBLE_EQ(hi, 0);
  EXPECT_TRUE(loops->holes.empty());
}

// A sphere with one small hole: the whole surface as outer, its seam opposite the hole.
TEST(BuildLoops, SphereWithAHoleGetsAWindowAroundIt) {
  Builder b;
  b.body.oriented = true;
  const auto s = b.surface(sphere());
  // Clockwise in (u, v): a hole of a face that is not reversed.
  const auto hole = b.closed_loop({{2.9, -0.1}, {2.9, 0.1}, {3.1, 0.1}, {3.1, -0.1}});
  const auto f = b.face(s, {hole});
  const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->holes.size(), 1u);
  EXPECT_EQ(loops->outer.size(), 128u);
  EXPECT_TRUE(loops->edge_runs.empty());
  const auto outer_u = detail::extent_of(loops->outer, 0);
  const auto hole_u = detail::extent_of(loops->holes[0], 0);
  EXPECT_NEAR(outer_u.max - outer_u.min, 2 * pi, 1e-9);
  EXPECT_LT(outer_u.min, hole_u.min);
  EXPECT_GT(outer_u.max, hole_u.max);
  EXPECT_NEAR(outer_u.min + pi, (hole_u.min + hole_u.max) / 2, 1e-9);
  // Without trusted orientation the hole counts by its size and the general route keeps it as
  // the face's only ring.
  b.body.oriented = false;
  const auto general = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-6);
  ASSERT_TRUE(general);
  EXPECT_TRUE(general->holes.empty());
  EXPECT_DOUBLE_EQ(detail::extent_of(general->outer, 0).min, 2.9);
  EXPECT_DOUBLE_EQ(detail::extent_of(general->outer, 0).max, 3.1);
}

// A pcurve jumping across a closed direction is densified to steps of at most a quarter of the
// period; a jump that would need more than the cap of inserted points drops the trim alone.
TEST(BuildLoops, LongParameterJumpsAreDensifiedUpToTheCap) {
  using orvalinth_test::inf;
  const struct {
    const char* name;
    double jump;
    bool kept;
  } cases[] = {{"three radians", 3, true}, {"one hundred", 100, true}, {"1e12", 1e12, false}, {"inf", inf, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    const auto s = b.surface(cylinder());
    const auto f = b.face(s, {b.closed_loop({{0, 0}, {c.jump, 0}, {c.jump, 1}, {0, 1}})});
    const auto loops = build_loops(b.body, b.body.faces[f], *b.body.surfaces[s], 1e-3);
    ASSERT_TRUE(loops);
    ASSERT_LT(loops->outer.size(), 20000u);
    bool has_far_point = false;
    for (std::size_t i = 0; i < loops->outer.size(); ++i) {
      const Vec2 a = loops->outer[i], d = loops->outer[(i + 1) % loops->outer.size()];
      if (a.x > 1) has_far_point = true;
      if (c.kept && a.y == d.y) {
        EXPECT_LE(std::abs(d.x - a.x), pi / 2 + 1e-12);
      }
    }
    // Only the two short trims stay (at infinity the short trim keeps its infinite points).
    if (!c.kept && std::isfinite(c.jump)) {
      EXPECT_LE(loops->outer.size(), 4u);
    } else if (c.kept) {
      EXPECT_TRUE(has_far_point);
    }
  }
}

TEST(BuildLoops, SameBodySameBits) {
  Builder b;
  b.body.oriented = true;
  const auto s = b.surface(sphere());
  const auto f = b.face(s, {b.closed_loop({{2.9, -0.1}, {2.9, 0.1}, {3.1, 0.1}, {3.1, -0.1}})});
  const auto c = b.surface(cylinder());
  const auto g = b.face(c, {b.polyline_loop({{-pi, 0}, {pi, 0}}), b.polyline_loop({{pi, 2}, {-pi, 2}})});
  for (auto [face, surface] : {std::pair{f, s}, std::pair{g, c}}) {
    const auto one = build_loops(b.body, b.body.faces[face], *b.body.surfaces[surface], 1e-6);
    const auto two = build_loops(b.body, b.body.faces[face], *b.body.surfaces[surface], 1e-6);
    ASSERT_TRUE(one && two);
    ASSERT_EQ(one->outer.size(), two->outer.size());
    for (std::size_t i = 0; i < one->outer.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one->outer[i].x), std::bit_cast<std::uint64_t>(two->outer[i].x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one->outer[i].y), std::bit_cast<std::uint64_t>(two->outer[i].y));
    }
  }
}

}  // namespace
}  // namespace orvalinth_brep_gpu
