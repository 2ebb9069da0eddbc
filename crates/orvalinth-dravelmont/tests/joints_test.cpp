#include "orvalinth_dravelmont/joints.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "boolean_stage_fixtures.hpp"

namespace {

using namespace boolean_stage_fixtures;

TEST(CornersOf, WithinEpsOfAnEdgeEnd) {
  // A power of two for eps and the box's corners at +-4, so that the distances are exact.
  const double eps = std::ldexp(1.0, -20);
  const TrimmedBrep a = box(8), b = box(8, {100, 0, 0});
  const std::vector<Vec3> pool = {{4 + eps, 4, 4}, {4 + 2 * eps, 4, 4}, {0, 0, 0}, {96, -4, 4 - eps}, {4, 0, 4}};
  const IndexSet corners = corners_of(a, b, pool, eps);
  EXPECT_EQ(IndexSet(corners.begin(), corners.end()), (IndexSet{0, 3}));
  // Bodies without edge points, or with trims pointing past them, mark nothing.
  TrimmedBrep broken = a;
  for (auto& trim : broken.trims) trim.points = 1u << 30;
  EXPECT_TRUE(corners_of(broken, broken, pool, eps).empty());
}

TEST(CornersOf, SameAsMeasuringEveryEndWithFewOrManyEnds) {
  // Pool vertices scattered round the boxes' corners at distances about eps, checked against
  // every edge end measured one by one; bodies with their trims' points cut down to a few ends
  // and with all of them (the two ways of looking the ends up).
  const double eps = 1e-3;
  const TrimmedBrep a = box(8), b = box(8, {5, 1, -2});
  std::vector<Vec3> pool;
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53) - 0.5;
  };
  for (const TrimmedBrep* solid : {&a, &b})
    for (const auto& points : solid->edge_points)
      for (const Vec3& end : {points.front(), points.back()})
        for (int k = 0; k < 6; ++k) pool.push_back(end + Vec3{next(), next(), next()} * (3 * eps));
  const auto brute = [&](const TrimmedBrep& x, const TrimmedBrep& y) {
    IndexSet out;
    for (PoolIndex v = 0; v < pool.size(); ++v)
      for (const TrimmedBrep* solid : {&x, &y})
        for (const auto& trim : solid->trims) {
          if (!trim.points || *trim.points >= solid->edge_points.size()) continue;
          const auto& points = solid->edge_points[*trim.points];
          if (!points.empty() && (points.front().distance(pool[v]) <= eps || points.back().distance(pool[v]) <= eps))
            out.insert(v);
        }
    return out;
  };
  const auto keep_trims = [](TrimmedBrep solid, std::size_t kept) {
    for (std::size_t t = kept; t < solid.trims.size(); ++t) solid.trims[t].points = std::nullopt;
    return solid;
  };
  for (const auto& [x, y] : {std::pair{keep_trims(a, 1), keep_trims(b, 2)}, std::pair{keep_trims(a, 4), keep_trims(b, 4)},
                             std::pair{keep_trims(a, 5), keep_trims(b, 4)}, std::pair{a, b}}) {
    const IndexSet want = brute(x, y);
    EXPECT_FALSE(want.empty());
    EXPECT_LT(want.size(), pool.size());
    const IndexSet got = corners_of(x, y, pool, eps);
    EXPECT_EQ(IndexSet(got.begin(), got.end()), want);
  }
}

// Points on a line, so that a ring's diameter is the spread of its x values.
std::vector<Vec3> on_a_line(std::size_t n, double step) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<double>(i) * step, 0, 0});
  return out;
}

TEST(DropOverlappingCrumbs, TinyOrSmallerRingsRepeatingAnEdgeGo) {
  const double eps = 1e-7;
  const std::vector<Vec3> tiny = on_a_line(10, eps);  // 100 eps covers every ring
  const std::vector<Vec3> wide = on_a_line(10, 1.0);
  const struct {
    const char* name;
    const std::vector<Vec3>* pool;
    std::vector<Ring> rings, left;
  } cases[] = {
      {"two crumbs sharing an edge: the first goes", &tiny, {{0, 1, 2}, {0, 1, 3}}, {{0, 1, 3}}},
      {"an edge shared the other way round is no repeat", &tiny, {{0, 1, 2}, {1, 0, 3}}, {{0, 1, 2}, {1, 0, 3}}},
      {"equal large rings: the earlier goes", &wide, {{0, 1, 3}, {0, 1, 2, 3}, {1, 0, 4}}, {{0, 1, 2, 3}, {1, 0, 4}}},
      {"the smaller large ring goes, even when later", &wide, {{0, 1, 2, 8}, {0, 1, 3}}, {{0, 1, 2, 8}}},
      {"empty rings stay", &wide, {{}, {0, 1, 2}}, {{}, {0, 1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ring> rings = c.rings;
    drop_overlapping_crumbs(rings, *c.pool, eps);
    EXPECT_EQ(rings, c.left);
  }
}

TEST(DropSnappedOver, FoldBackBesideAJointGoes) {
  // A square 0-1-2-3 whose vertex 1 snapping pushed back past vertex 0; vertex 0 lies on both
  // solids (a joint vertex).
  const std::vector<Vec3> pool = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}};
  std::vector<Vec3> snapped = pool;
  snapped[1] = {-0.5, 0, 0};
  const VertexFaces joint = {{0, {{0, 1}, {1, 2}}}};
  const VertexFaces none;
  const struct {
    const char* name;
    Ring loop;
    const VertexFaces* faces;
    IndexSet corners;
    Ring left;
  } cases[] = {
      {"beside a joint vertex", {0, 1, 2, 3}, &joint, {}, {0, 2, 3}},
      {"beside a corner", {0, 1, 2, 3}, &none, {0}, {0, 2, 3}},
      {"neighbours unmarked", {0, 1, 2, 3}, &none, {}, {0, 1, 2, 3}},
      {"a triangle is never touched", {0, 1, 2}, &joint, {}, {0, 1, 2}},
      {"the vertex itself marked stays, its folded neighbour goes", {0, 1, 2, 3}, &none, {1}, {0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OutlinedFace> outlined = {{{0, 0, false}, {c.loop}}};
    drop_snapped_over(outlined, snapped, pool, *c.faces, c.corners);
    EXPECT_EQ(outlined[0].loops[0], c.left);
  }
  // Pool positions that turned back already are left alone.
  std::vector<Vec3> folded = pool;
  folded[1] = {-0.25, 0, 0};
  std::vector<OutlinedFace> outlined = {{{0, 0, false}, {{0, 1, 2, 3}}}};
  drop_snapped_over(outlined, snapped, folded, joint, {});
  EXPECT_EQ(outlined[0].loops[0], (Ring{0, 1, 2, 3}));
}

TEST(DropSnappedOver, RemovalLooksAgainAtThePreviousVertex) {
  // Joint vertices 0 and 3 (snapped back to x = 0.5); vertex 2 folds and goes, after which
  // vertex 1 folds against 3 and goes too.
  const std::vector<Vec3> pool = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 5, 0}};
  std::vector<Vec3> snapped = pool;
  snapped[2] = {3, 0, 0};
  snapped[3] = {0.5, 0, 0};
  const VertexFaces faces = {{0, {{0, 1}, {1, 2}}}, {3, {{0, 1}, {1, 2}}}};
  std::vector<OutlinedFace> outlined = {{{0, 0, false}, {{0, 1, 2, 3, 4}}}};
  drop_snapped_over(outlined, snapped, pool, faces, {});
  EXPECT_EQ(outlined[0].loops[0], (Ring{0, 3, 4}));
}

// agree_along_joints on hand-made loops: every vertex of `joints` lies on both solids, with the
// given number of faces.
struct Agreement {
  std::vector<Vec3> snapped;
  VertexFaces faces;
  double tol = 1e-3;

  void joint(PoolIndex v, std::size_t face_count = 2) {
    std::vector<FaceTag>& list = faces[v];
    list = {{0, 0}, {1, 0}};
    for (std::size_t k = 2; k < face_count; ++k) list.push_back({0, static_cast<std::uint32_t>(k)});
  }
  void run(std::vector<OutlinedFace>& outlined, const InsertionTest& may = nullptr) const {
    const JointTest is_joint = [&](PoolIndex v) {
      const auto it = faces.find(v);
      return it != faces.end() && on_both_solids(it->second);
    };
    const InsertionTest yes = [](PoolIndex, PoolIndex, PoolIndex, double) { return true; };
    agree_along_joints(outlined, snapped, is_joint, may ? may : yes, tol, faces);
  }
};

std::vector<OutlinedFace> loops(std::vector<Ring> first, std::vector<Ring> second = {}) {
  return {{{0, 0, false}, std::move(first)}, {{1, 0, false}, std::move(second)}};
}

TEST(AgreeAlongJoints, NothingWithoutJointVerticesEvenTinyLoops) {
  Agreement g;
  g.snapped = {{0, 0, 0}, {1e-4, 0, 0}, {0, 1e-4, 0}};
  auto outlined = loops({{0, 1, 2}});
  g.run(outlined);
  EXPECT_EQ(outlined[0].loops, (std::vector<Ring>{{0, 1, 2}}));
}

TEST(AgreeAlongJoints, NearJointsMergeIntoTheOneOnMoreFaces) {
  // Loop A (0, 1, 2) and loop B (3, 4, 5); joint vertices 1 and 4 lie half a tolerance apart.
  const struct {
    const char* name;
    std::size_t faces_of_1, faces_of_4;
    PoolIndex survivor;
  } cases[] = {{"more faces wins", 2, 3, 4}, {"a tie goes to the smaller index", 2, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agreement g;
    g.snapped = {{-1, 0, 0}, {0, 0, 0}, {-1, 1, 0}, {1, 0, 0}, {0.5e-3, 0, 0}, {1, 1, 0}};
    g.joint(1, c.faces_of_1);
    g.joint(4, c.faces_of_4);
    auto outlined = loops({{0, 1, 2}}, {{3, 4, 5}});
    g.run(outlined);
    EXPECT_EQ(outlined[0].loops[0][1], c.survivor);
    EXPECT_EQ(outlined[1].loops[0][1], c.survivor);
  }
  // Two near joint vertices that always share their loops stay apart.
  Agreement g;
  g.snapped = {{-1, 0, 0}, {0, 0, 0}, {0.5e-3, 0, 0}, {-1, 1, 0}};
  g.joint(1);
  g.joint(2);
  auto outlined = loops({{0, 1, 2, 3}});
  g.run(outlined);
  EXPECT_EQ(outlined[0].loops[0], (Ring{0, 1, 2, 3}));
}

TEST(AgreeAlongJoints, LoopWithinTheToleranceCollapsesAndGoes) {
  Agreement g;
  g.snapped = {{0, 0, 0}, {0.5e-3, 0, 0}, {0, 0.5e-3, 0}, {5, 0, 0}, {5, 5, 0}};
  g.joint(0);
  auto outlined = loops({{0, 1, 2}, {0, 3, 4}, {1, 3, 4}});
  g.run(outlined);
  // The tiny loop is gone; the others now run through its first vertex.
  EXPECT_EQ(outlined[0].loops, (std::vector<Ring>{{0, 3, 4}, {0, 3, 4}}));
}

TEST(AgreeAlongJoints, JointsGoIntoTheNearestEdgeOfOtherLoops) {
  // Loop (0, 1, 2, 3): a 10 x 10 square. Joint vertices of another loop lie near its edges.
  const double tol = 1e-3;
  const struct {
    const char* name;
    Vec3 at;
    bool inserted;
    std::size_t after;  // the loop position it follows
  } cases[] = {
      {"on the edge", {5, 0, 0}, true, 0},
      {"exactly two tolerances off", {5, -2 * tol, 0}, true, 0},
      {"beyond two tolerances", {5, -2.5 * tol, 0}, false, 0},
      {"within half a tolerance of an end", {0.4 * tol, 0, 0}, false, 0},
      {"past the end of the edge", {-1, 0, 0}, false, 0},
      {"nearer the second edge", {10 - 1 * tol, 1.5 * tol, 0}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agreement g;
    g.snapped = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, c.at, {20, 20, 0}, {20, 21, 0}};
    g.joint(4);
    auto outlined = loops({{0, 1, 2, 3}}, {{4, 5, 6}});
    g.run(outlined);
    Ring want = {0, 1, 2, 3};
    if (c.inserted) want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.after) + 1, 4);
    EXPECT_EQ(outlined[0].loops[0], want);
  }
  // The insertion test decides.
  Agreement g;
  g.snapped = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 0, 0}, {20, 20, 0}, {20, 21, 0}};
  g.joint(4);
  auto outlined = loops({{0, 1, 2, 3}}, {{4, 5, 6}});
  g.run(outlined, [](PoolIndex, PoolIndex, PoolIndex, double) { return false; });
  EXPECT_EQ(outlined[0].loops[0], (Ring{0, 1, 2, 3}));
}

TEST(AgreeAlongJoints, SeveralJointsAlongOneEdgeInOrder) {
  Agreement g;
  g.snapped = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {7, 0, 0}, {3, 0, 0}, {20, 20, 0}};
  g.joint(3);
  g.joint(4);
  auto outlined = loops({{0, 1, 2}}, {{3, 4, 5}});
  g.run(outlined);
  EXPECT_EQ(outlined[0].loops[0], (Ring{0, 4, 3, 1, 2}));
}

TEST(AgreeAlongJoints, ManyJointsNearLongEdgesGoInAsOneByOne) {
  // A long loop with edges along every axis and slanted ones, and a loop of many joint vertices
  // scattered round it: on its edges, just within and just beyond two tolerances, near the ends,
  // and far off. Whatever part of the grid an edge reads, each joint within two tolerances of its
  // inside goes into its nearest edge, in order along it.
  Agreement g;
  g.snapped = {{0, 0, 0}, {60, 0, 0}, {60, 0, 40}, {60, 30, 40}, {0, 30, 0}};
  const std::size_t corners = g.snapped.size();
  Ring square;
  for (PoolIndex v = 0; v < corners; ++v) square.push_back(v);
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  Ring others;
  for (std::size_t k = 0; k < 600; ++k) {
    const std::size_t e = k % corners;
    const Vec3 a = g.snapped[e], b = g.snapped[(e + 1) % corners];
    const Vec3 along = b - a;
    Vec3 side = along.cross(Vec3{0.3, 0.5, 0.7});
    side = side / side.length();
    const double t = next();
    const double off = std::array{0.0, 1.9, 2.1, 5.0, 1e3}[k % 5] * g.tol;
    Vec3 p = a + along * t + side * off;
    if (k % 11 == 0) p = Vec3{100 * next(), 100 * next(), 100 * next()};
    g.snapped.push_back(p);
    g.joint(static_cast<PoolIndex>(g.snapped.size() - 1));
    others.push_back(static_cast<PoolIndex>(g.snapped.size() - 1));
  }
  // What the edges should take, each joint at its nearest edge.
  std::vector<std::vector<std::pair<double, PoolIndex>>> want(corners);
  for (PoolIndex h : others) {
    const Vec3& p = g.snapped[h];
    std::optional<std::size_t> edge;
    double best = 0, at = 0;
    for (std::size_t e = 0; e < corners; ++e) {
      const Vec3 a = g.snapped[e], d = g.snapped[(e + 1) % corners] - a;
      const double t = (p - a).dot(d) / d.dot(d);
      if (!(t > 0 && t < 1)) continue;
      const double dist = p.distance(a + d * t);
      if (!(dist <= 2 * g.tol) || !(p.distance(a) > 0.5 * g.tol) || !(p.distance(a + d) > 0.5 * g.tol)) continue;
      if (!edge || dist < best) {
        edge = e;
        best = dist;
        at = t;
      }
    }
    if (edge) want[*edge].emplace_back(at, h);
  }
  Ring expected;
  std::size_t taken = 0;
  for (std::size_t e = 0; e < corners; ++e) {
    expected.push_back(static_cast<PoolIndex>(e));
    std::sort(want[e].begin(), want[e].end());
    for (const auto& [t, h] : want[e]) expected.push_back(h);
    taken += want[e].size();
  }
  ASSERT_GT(taken, 200u);
  auto outlined = loops({square}, {others});
  g.run(outlined);
  EXPECT_EQ(outlined[0].loops[0], expected);
}

}  // namespace
