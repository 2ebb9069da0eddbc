#include "orvalinth_dravelmont/passing_vertices.hpp"
#include "orvalinth_test/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace orvalinth_dravelmont::boolean;
using Rings = std::vector<std::vector<std::uint64_t>>;

constexpr double eps = 1e-3;

TEST(SplitAtPassingVertices, InsertsVerticesLyingOnEdges) {
  // Ring 0 is a triangle along the x axis; ring 1 holds the vertices that may pass along it.
  const std::vector<Vec3> base{{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}};
  const struct {
    const char* name;
    std::vector<Vec3> passing;  // indices 3, 4, ... in ring 1, which closes far off the triangle
    std::vector<std::uint64_t> ring0;
  } cases[] = {
      {"a vertex on an edge", {{0.5, 0, 0}}, {0, 3, 1, 2}},
      {"a vertex within eps beside an edge", {{0.5, 0.0009, 0}}, {0, 3, 1, 2}},
      {"a vertex farther than eps from the edge", {{0.5, 0.0011, 0}}, {0, 1, 2}},
      {"a vertex within eps of an end", {{0.0009, 0, 0}}, {0, 1, 2}},
      {"a vertex past the end of the edge", {{1.5, 0, 0}}, {0, 1, 2}},
      {"two vertices in the order along the edge", {{0.7, 0, 0}, {0.2, 0, 0}}, {0, 4, 3, 1, 2}},
      {"vertices on two edges", {{0.25, -0.5, 0}, {0.5, 0, 0}}, {0, 4, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vec3> points = base;
    std::vector<std::uint64_t> ring1;
    for (const Vec3& p : c.passing) {
      ring1.push_back(points.size());
      points.push_back(p);
    }
    ring1.push_back(points.size());
    points.push_back({3, 5, 0});
    ring1.push_back(points.size());
    points.push_back({4, 5, 0});
    Rings rings{{0, 1, 2}, ring1};
    split_at_passing_vertices(rings, points, eps);
    EXPECT_EQ(rings[0], c.ring0);
    EXPECT_EQ(rings[1], ring1);
  }
}

TEST(SplitAtPassingVertices, EmptyInputAndRepeatedEntries) {
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  Rings none;
  split_at_passing_vertices(none, points, eps);
  EXPECT_TRUE(none.empty());
  Rings empty{{}, {}};
  split_at_passing_vertices(empty, points, eps);
  EXPECT_EQ(empty, (Rings{{}, {}}));
  // Repeats after an entry and copies of the first entry at the end go, with nothing inserted.
  Rings repeated{{0, 0, 1, 1, 2, 0, 0}};
  split_at_passing_vertices(repeated, points, eps);
  EXPECT_EQ(repeated, (Rings{{0, 1, 2}}));
  // An edge no longer than eps takes nothing, even a vertex right on it.
  const std::vector<Vec3> short_edge{{0, 0, 0}, {0.0008, 0, 0}, {0, 1, 0}, {0.0004, 0, 0}, {5, 5, 0}, {6, 5, 0}};
  Rings tiny{{0, 1, 2}, {3, 4, 5}};
  split_at_passing_vertices(tiny, short_edge, eps);
  EXPECT_EQ(tiny, (Rings{{0, 1, 2}, {3, 4, 5}}));
}

TEST(SplitAtPassingVertices, SharedEdgesAgree) {
  // Rings 0 and 1 share the edge {0, 1}. Vertex 4 lies on it, but ring 1 also runs a sliver edge
  // {3, 0} nearer to it: ring 1 takes it there, so ring 0 must not put it into the shared edge.
  const std::vector<Vec3> points{{0, 0, 0},         {1, 0, 0},    {0.5, -1, 0}, {0.5, 0.0015, 0},
                                 {0.25, 0.0007, 0}, {0.25, 5, 0}, {0.3, 5, 0}};
  Rings rings{{0, 1, 2}, {0, 1, 3}, {4, 5, 6}};
  split_at_passing_vertices(rings, points, eps);
  EXPECT_EQ(rings[0], (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(rings[1], (std::vector<std::uint64_t>{0, 1, 3, 4}));

  // Without the sliver, both rings take the vertex into the shared edge.
  Rings plain{{0, 1, 2}, {1, 0, 5}, {4, 6}};
  split_at_passing_vertices(plain, points, eps);
  EXPECT_EQ(plain[0], (std::vector<std::uint64_t>{0, 4, 1, 2}));
  EXPECT_EQ(plain[1], (std::vector<std::uint64_t>{1, 4, 0, 5}));

  // A vertex that a ring sharing the edge already holds elsewhere is not inserted.
  Rings holds{{0, 1, 2}, {0, 1, 5, 4}};
  split_at_passing_vertices(holds, points, eps);
  EXPECT_EQ(holds, (Rings{{0, 1, 2}, {0, 1, 5, 4}}));
}

TEST(SplitAtPassingVertices, RunsANeighbourWalksStraightAreTakenBack) {
  // Vertices 3 and 4 both lie on ring 0's edge {0, 1}, 4 within eps of 3. Ring 1 walks from 3
  // straight to 1 and cannot take 4 (too near its end 3), so after ring 0 takes both, 4 is taken
  // back: ring 0 then walks 3 -> 1 as its neighbour does.
  const std::vector<Vec3> points{{0, 0, 0},      {1, 0, 0},    {0.5, -1, 0}, {0.5, 0, 0},
                                 {0.5005, 0, 0}, {0.75, 1, 0}, {3, 5, 0},    {4, 5, 0}};
  Rings rings{{0, 1, 2}, {3, 1, 5}, {4, 6, 7}};
  split_at_passing_vertices(rings, points, eps);
  EXPECT_EQ(rings[0], (std::vector<std::uint64_t>{0, 3, 1, 2}));
  EXPECT_EQ(rings[1], (std::vector<std::uint64_t>{3, 1, 5}));
  EXPECT_EQ(rings[2], (std::vector<std::uint64_t>{4, 6, 7}));
}

TEST(SplitAtPassingVertices, FarAndNonFiniteCoordinatesStayBounded) {
  // Cells saturate at the ends of the integer range; the box of an edge reaching them is never
  // walked cell by cell.
  const double big = std::numeric_limits<double>::max();
  using orvalinth_test::inf;
  const std::vector<Vec3> points{{-big, 0, 0}, {big, 0, 0}, {0, 1, 0},
                                 {0, 0, 0},    {inf, 1, 1}, {std::numeric_limits<double>::quiet_NaN(), 2, 2}};
  Rings rings{{0, 1, 2}, {3, 4, 5}};
  split_at_passing_vertices(rings, points, eps);
  EXPECT_EQ(rings[1], (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(rings[0].size(), 3u);
}

TEST(SplitAt, EveryOccurrenceOfTheEdgeTakesTheVertex) {
  struct Entry {
    int key = 0;
    Rings loops;
  };
  std::vector<Entry> entries{{1, {{0, 1, 2}, {5, 6, 7}}}, {2, {{1, 0, 3, 0, 1, 4}}}, {3, {{2, 0, 1}}}};
  split_at(entries, 0, 1, 9);
  EXPECT_EQ(entries[0].loops, (Rings{{0, 9, 1, 2}, {5, 6, 7}}));
  EXPECT_EQ(entries[1].loops, (Rings{{1, 9, 0, 3, 0, 9, 1, 4}}));
  // The closing edge: the vertex goes at the end.
  EXPECT_EQ(entries[2].loops, (Rings{{2, 0, 9, 1}}));
  Rings closing{{1, 2, 0}};
  split_at_loops(closing, 0, 1, 9);
  EXPECT_EQ(closing, (Rings{{1, 2, 0, 9}}));
  Rings untouched{{0, 2, 1}};
  split_at_loops(untouched, 0, 5, 9);
  EXPECT_EQ(untouched, (Rings{{0, 2, 1}}));
}

}  // namespace

namespace {

// Every walk of every ring, sorted by comparison: the table as it must come out.
std::vector<std::pair<RingEdge, std::size_t>> table_by_comparison(const Rings& rings) {
  std::vector<std::pair<RingEdge, std::size_t>> out;
  for (std::size_t j = 0; j < rings.size(); ++j)
    for (std::size_t i = 0; i < rings[j].size(); ++i)
      out.emplace_back(ring_edge(rings[j][i], rings[j][(i + 1) % rings[j].size()]), j);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(EdgeRingsOf, LongTablesComeOutAsComparisonSortsThem) {
  // Rings over indices of every width: small pools, indices up to 32 bits (packed two to a word),
  // wider ones (sorted by comparison), and walks of one edge by many rings and twice by one ring.
  std::uint64_t state = 12345;
  const auto next = [&]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 17;
  };
  const struct {
    const char* name;
    std::uint64_t base, spread;
    std::size_t rings;
    bool some_walk_twice = true;
  } cases[] = {
      {"a few vertices, many walks of each edge", 0, 40, 2000},
      {"a small pool", 0, 5000, 3000},
      {"indices just below 2^16 and above", 65000, 1000, 2000},
      {"indices up to 2^32 - 1", 0xffffffffULL - 3000, 3000, 2000},
      {"indices past 32 bits", 0x1'0000'0000ULL - 1000, 3000, 2000},
      {"one walk short of the digit sort", 0, 3000, edge_digit_sort_least / 4 - 1, false},
      {"just long enough for it", 0, 3000, edge_digit_sort_least / 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rings rings(c.rings);
    for (auto& ring : rings) {
      for (int k = 0; k < 4; ++k) ring.push_back(c.base + next() % c.spread);
      if (c.some_walk_twice && next() % 10 == 0) ring.push_back(ring[0]);  // an edge walked twice by this ring
    }
    // Rings walking an edge an earlier ring walks, the other way round.
    for (std::size_t j = 1; j < rings.size(); j += 7) rings[j][1] = rings[j - 1][0], rings[j][0] = rings[j - 1][1];
    const EdgeRings got = edge_rings_of(rings);
    if (!c.some_walk_twice) {
      EXPECT_EQ(got.pairs.size(), 4 * c.rings);
    }
    EXPECT_EQ(got.pairs, table_by_comparison(rings));
  }
}
