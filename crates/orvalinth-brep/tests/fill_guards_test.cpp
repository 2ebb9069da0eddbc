#include "orvalinth_brep/fill_guards.hpp"
#include "orvalinth_brep/meshdbg.hpp"

#include <numbers>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "fill_fixtures.hpp"

namespace {

using namespace orvalinth_brep::delaunay;

using Flat = fill_fixtures::FlatPatch;

// Folds up along v = 0.5: the normal turns by 90 degrees there.
struct Folded final : Patch {
  Vec3 point(double u, double v) const override { return v < 0.5 ? Vec3{u, v, 0} : Vec3{u, 0.5, v - 0.5}; }
  Vec3 normal(double, double v) const override { return v < 0.5 ? Vec3{0, 0, 1} : Vec3{0, -1, 0}; }
  std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double, double) const override { return {}; }
  bool is_flat() const override { return false; }
  std::pair<bool, bool> closed() const override { return {false, false}; }
  orvalinth_brep::trimmed::ParamDomain param_domain() const override { return {{0, 1}, {0, 1}}; }
  bool grid_meshable() const override { return false; }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return {}; }
};

const std::vector<double> unit_range{0, 1};
const Rect unit_rect{0, 0, 1, 1};

TEST(SliverGuard, RefusesStationsNextToRingSegments) {
  const Flat flat;
  const std::vector<std::vector<Vec2>> rings{{{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}},
                                             {{0.4, 0.4}, {INFINITY, 0.45}, {0.5, 0.5}, {0.6, 0.4}}};
  const SliverGuard g = sliver_guard(flat, rings, unit_range, unit_range, unit_rect);
  ASSERT_EQ(g.scale.x, 1);
  ASSERT_EQ(g.scale.y, 1);
  const struct {
    const char* name;
    double u, v;
    bool refused;
  } cases[] = {
      {"on a segment", 0.5, 0.2, true},
      {"on a ring point", 0.8, 0.8, true},
      {"0.5e-4 off", 0.5, 0.2 + 0.5e-4, true},
      {"2e-4 off", 0.5, 0.2 + 2e-4, false},
      {"beyond an end, near it", 0.2 - 0.75e-4, 0.2 - 0.75e-4, false},
      {"beyond an end, nearer", 0.2 - 0.5e-4, 0.2 - 0.5e-4, true},
      {"across a cell border", 0.3, 0.2 - 0.5e-4, true},
      {"inside, far from everything", 0.3, 0.6, false},
      {"on the last segment of the hole", 0.5, 0.4, true},
      {"on a segment to the infinite point", 0.45, 0.425, false},
      {"NaN station", NAN, 0.2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(too_close(g, c.u, c.v), c.refused);
  }
  EXPECT_FALSE(too_close(sliver_guard(flat, {}, unit_range, unit_range, unit_rect), 0.5, 0.5));
}

TEST(SliverGuard, HugeRingsStayLinearAndAnswerAlike) {
  // A ring thousands of times larger than its piece (swapped ring kinds in a file): registered
  // in every cell of its box, one segment would need about 10^10 cells.
  const Flat flat;
  std::mt19937 rng(1);
  const auto r = [&] { return rng() / 4294967296.0; };
  std::vector<std::vector<Vec2>> rings{{{-1000, -1000}, {1000, -1000}, {1000, 1000}, {-1000, 1000}}, {}};
  for (int i = 0; i < 40; ++i) rings[1].push_back({0.5 + 0.3 * std::cos(i * 0.157), 0.5 + 0.3 * std::sin(i * 0.157)});
  rings[1].push_back({0.5, 0.5});
  const SliverGuard g = sliver_guard(flat, rings, unit_range, unit_range, unit_rect);
  EXPECT_FALSE(g.oversized.empty());
  EXPECT_LT(g.cells.size(), 20000u);
  // Every answer agrees with a plain scan of all segments.
  for (int i = 0; i < 2000; ++i) {
    const double u = i % 3 == 0 ? r() : 0.5 + 0.3 * std::cos(r() * 6.3) + (r() - 0.5) * 3e-4;
    const double v = i % 3 == 0 ? r() : 0.5 + (r() - 0.5) * 0.6;
    bool plain = false;
    for (const auto& ring : rings)
      for (std::size_t k = 0; k < ring.size(); ++k) {
        const Vec2 a = ring[k], b = ring[(k + 1) % ring.size()], c{u, v};
        const Vec2 d = b - a;
        const double t = std::clamp((c - a).dot(d) / d.dot(d), 0.0, 1.0);
        const Vec2 e = c - (a + d * t);
        plain = plain || e.dot(e) < 1e-8;
      }
    EXPECT_EQ(too_close(g, u, v), plain) << u << " " << v;
  }
  EXPECT_TRUE(too_close(g, 1000, 0.3));
  EXPECT_TRUE(too_close(g, 0.2, 0.5));
}

// Rings of many short segments are filed in finer cells; the answers stay those of a plain scan
// for stations just inside and just outside the reach of a segment, next to short segments and
// long ones.
TEST(SliverGuard, DenseRingsAnswerAsAPlainScan) {
  const Flat flat;
  using std::numbers::pi;
  std::vector<std::vector<Vec2>> rings{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {}};
  for (int i = 0; i < 20000; ++i) rings[1].push_back({0.5 + 0.3 * std::cos(i * 2 * pi / 20000), 0.5 + 0.3 * std::sin(i * 2 * pi / 20000)});
  for (int i = 0; i < 300; ++i) rings[2].push_back({0.1 + 0.8 * i / 300.0, 0.05 + 0.02 * (i % 2)});
  const SliverGuard g = sliver_guard(flat, rings, unit_range, unit_range, unit_rect);
  EXPECT_LT(g.cell, 0.01);
  std::mt19937 rng(7);
  const auto r = [&] { return rng() / 4294967296.0; };
  std::size_t refused = 0;
  for (int i = 0; i < 4000; ++i) {
    // Near a random ring point, off by up to 2e-4 across the ring, or anywhere.
    const auto& ring = rings[static_cast<std::size_t>(i % 3)];
    const Vec2 at = ring[static_cast<std::size_t>(rng() % ring.size())];
    const Vec2 c = i % 5 == 4 ? Vec2{r(), r()} : Vec2{at.x + (r() - 0.5) * 4e-4, at.y + (r() - 0.5) * 4e-4};
    bool plain = false;
    for (const auto& ring_k : rings)
      for (std::size_t k = 0; k < ring_k.size(); ++k) {
        const Vec2 a = ring_k[k], b = ring_k[(k + 1) % ring_k.size()];
        const Vec2 d = b - a;
        const double t = std::clamp((c - a).dot(d) / d.dot(d), 0.0, 1.0);
        const Vec2 e = c - (a + d * t);
        plain = plain || e.dot(e) < 1e-8;
      }
    ASSERT_EQ(too_close(g, c.x, c.y), plain) << c.x << " " << c.y;
    refused += plain ? 1 : 0;
  }
  EXPECT_GT(refused, 1000u);
  EXPECT_LT(refused, 3900u);
}

TEST(RimFoldGuard, SidesOfTheChord) {
  const Flat flat;
  const std::vector<Vec2> uvs{{0, 0}, {1, 0}};
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}};
  const RimFoldGuard g = rim_fold_guard(flat, uvs, points, {{0, 1}}, unit_rect, 0.1);
  ASSERT_TRUE(g.active);
  EXPECT_FALSE(refuses(g, {0.5, 0.01, 0}, 0.5, 0.01));
  EXPECT_TRUE(refuses(g, {0.5, -0.01, 0}, 0.5, 0.01));
  EXPECT_FALSE(refuses(g, {0.5, -0.01, 0}, 0.5, 0.0));  // on the chord in parameters
  EXPECT_FALSE(refuses(g, {0.5, -0.2, 0}, 0.5, 0.01));  // beyond half the reach

  for (double reach : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    SCOPED_TRACE(reach);
    EXPECT_FALSE(rim_fold_guard(flat, uvs, points, {{0, 1}}, unit_rect, reach).active);
  }
  EXPECT_FALSE(rim_fold_guard(flat, uvs, points, {}, unit_rect, 0.1).active);
  // Indices past the shorter list make no chord.
  EXPECT_FALSE(rim_fold_guard(flat, uvs, {points[0]}, {{0, 1}}, unit_rect, 0.1).active);
}

// Chords are filed in the cells that hold their samples, counted down from zero on the negative
// side too: a chord from -0.95 to 0.95 along x, in cells of 0.2, lies in the ten cells -5 .. 4
// (truncating toward zero would put the samples of -0.2 .. 0.2 in one cell). Stations on either
// side of the origin find it.
TEST(RimFoldGuard, CellsBelowZeroCountDown) {
  const Flat flat;
  const std::vector<Vec2> uvs{{-0.95, 0}, {0.95, 0}};
  const std::vector<Vec3> points{{-0.95, 0, 0}, {0.95, 0, 0}};
  const RimFoldGuard g = rim_fold_guard(flat, uvs, points, {{0, 1}}, unit_rect, 0.2);
  ASSERT_TRUE(g.active);
  ASSERT_EQ(g.cell, 0.2);
  EXPECT_EQ(g.cells.size(), 10u);
  for (const double x : {-0.9, -0.1, 0.1, 0.9}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(refuses(g, {x, -0.01, 0}, x, 0.01));
    EXPECT_FALSE(refuses(g, {x, 0.01, 0}, x, 0.01));
  }
}

TEST(RimFoldGuard, ShortChordsAndTurningSurfaces) {
  const Flat flat;
  // The nearest chord is a point: ignored, so the longer one decides.
  const std::vector<Vec2> uvs{{0, 0}, {1, 0}, {0.5, 0.01}, {0.5, 0.01}};
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {0.5, 0.01, 0}, {0.5, 0.01, 0}};
  const RimFoldGuard g = rim_fold_guard(flat, uvs, points, {{0, 1}, {2, 3}}, unit_rect, 0.1);
  EXPECT_TRUE(refuses(g, {0.5, -0.01, 0}, 0.5, 0.01));

  // Station and foot on either side of a 90-degree fold: the side test means nothing there.
  const Folded folded;
  const std::vector<Vec2> fuv{{0, 0.45}, {1, 0.45}};
  const std::vector<Vec3> fp{folded.point(0, 0.45), folded.point(1, 0.45)};
  const RimFoldGuard fg = rim_fold_guard(folded, fuv, fp, {{0, 1}}, unit_rect, 0.2);
  EXPECT_FALSE(refuses(fg, {0.5, 0.5, 0.02}, 0.5, 0.52));
}

// refuses by a scan of every chord: the chords within half the reach of the point are the ones
// filed in the cells about it (samples lie at most half a cell apart, a cell is at least the
// reach), and of those the nearest in parameters decides, through the guard's own folds_past.
// Two chords equally near (the two beside a ring point, past both their ends) are met in another
// order by the scan than by the guard's search: `tied` tells the caller.
bool refuses_by_scan(const RimFoldGuard& g, const Vec3& p, double u, double v, bool& tied) {
  tied = false;
  if (!g.active) return false;
  const Vec2 uv{u, v};
  const RimChord* best = nullptr;
  double best_distance = 0;
  for (const RimChord& c : g.chords) {
    if (c.length <= g.min_chord) continue;
    const Vec3 d = c.p1 - c.p0;
    const double dd = d.dot(d);
    const double t = dd > 0 ? std::clamp((p - c.p0).dot(d) / dd, 0.0, 1.0) : 0.0;
    if (!((c.p0 + d * t - p).length() < g.reach_half)) continue;
    const Vec2 e = c.uv1 - c.uv0;
    const double ee = e.dot(e);
    const double s = ee > 0 ? std::clamp((uv - c.uv0).dot(e) / ee, 0.0, 1.0) : 0.0;
    const Vec2 off = uv - (c.uv0 + e * s);
    const double pd = off.dot(off);
    if (!best || pd < best_distance) {
      best = &c;
      best_distance = pd;
      tied = false;
    } else if (pd == best_distance) {
      tied = true;
    }
  }
  return best && folds_past(g, *best, p, u, v);
}

// A rim that weaves up and down through several layers of cells, so that the cells about a
// station hold chords of other layers too, and stations around it on both sides in space and in
// parameters: the guard's search of the cells about each station answers as the scan does.
TEST(RimFoldGuard, CellSearchAnswersAsAScanOfAllChords) {
  const Flat flat;
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Vec2> uvs;
  std::vector<Vec3> points;
  std::vector<std::uint32_t> ring;
  constexpr int n = 240;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const double r = 0.3 + 0.02 * std::sin(7 * a);
    const Vec2 uv{0.5 + r * std::cos(a), 0.5 + r * std::sin(a)};
    uvs.push_back(uv);
    points.push_back({uv.x + 0.002 * unit(rng), uv.y + 0.002 * unit(rng), 0.05 * std::sin(5 * a)});
    ring.push_back(static_cast<std::uint32_t>(i));
  }
  for (const double reach : {0.01, 0.02, 0.05}) {
    SCOPED_TRACE(reach);
    const RimFoldGuard g = rim_fold_guard(flat, uvs, points, {ring}, unit_rect, reach);
    ASSERT_TRUE(g.active);
    int refused = 0, passed = 0;
    for (int k = 0; k < 4000; ++k) {
      const std::size_t i = static_cast<std::size_t>(k) % n;
      const double w = unit(rng) * 0.5 + 0.5;
      const Vec3 on = points[i] * (1 - w) + points[(i + 1) % n] * w;
      const Vec2 at = uvs[i] * (1 - w) + uvs[(i + 1) % n] * w;
      const Vec3 p{on.x + reach * unit(rng), on.y + reach * unit(rng), on.z + reach * unit(rng)};
      const double u = at.x + reach * unit(rng), v = at.y + reach * unit(rng);
      bool tied = false;
      const bool expected = refuses_by_scan(g, p, u, v, tied);
      if (tied) continue;
      const bool answer = refuses(g, p, u, v);
      ASSERT_EQ(answer, expected) << k;
      (answer ? refused : passed) += 1;
    }
    // Both answers come up, so the comparison means something.
    EXPECT_GT(refused, 100);
    EXPECT_GT(passed, 100);
  }
}

// The selection of traced faces is read once per process: the trace runs in a child process.
TEST(RimFoldGuardDeathTest, TracedRefusalWritesOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ORVALINTH_MESHDBG", "7", 1);
        orvalinth_brep::meshdbg::set_current_face(7);
        const Flat flat;
        const RimFoldGuard g = rim_fold_guard(flat, {{0, 0}, {1, 0}}, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, unit_rect, 0.1);
        refuses(g, {0.5, 0.01, 0}, 0.5, 0.01);  // not refused: no line
        std::exit(refuses(g, {0.5, -0.01, 0}, 0.5, 0.01) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^\\[meshdbg face 7\\] rim fold: station \\(0\\.500000 0\\.010000\\) at \\(0\\.50000 -0\\.01000 0\\.00000\\) "
      "refused, past the chord \\(0\\.00000 0\\.00000 0\\.00000\\) -- \\(1\\.00000 0\\.00000 0\\.00000\\) "
      "\\(\\(0\\.000000 0\\.000000\\) -- \\(1\\.000000 0\\.000000\\) in the parameters\\)\n$");
}

// Ascending ranges read with the galloping search visit what the plain search visits, in order:
// sparse and crowded cells, ranges between, before and after all cells, and empty lists; cells
// that pack into one word each and cells spread too far for that (near the cell limit).
// Lists crowded enough (3000 values in 13 x 13 x 13 cells) have long stretches of cells above
// and below the z range between one column and the next, which the column walk searches past.
TEST(CellListsSearch, GallopingRangesMatchThePlainSearch) {
  constexpr std::int64_t far = std::int64_t{1} << 62;
  std::mt19937 rng(7);
  for (const std::int64_t spread : {std::int64_t{6}, far / 2})
    for (const int cells : {0, 1, 5, 40, 3000}) {
      SCOPED_TRACE(testing::Message() << cells << " cells, spread " << spread);
      CellLists<std::array<std::int64_t, 3>, std::uint32_t> lists;
      std::uniform_int_distribution<std::int64_t> coordinate(-6, 6), anywhere(-spread, spread);
      std::vector<std::array<std::int64_t, 3>> filed;
      for (int i = 0; i < cells; ++i) {
        // Wide lists keep a crowded corner of small cells too, so that the queries meet cells.
        const bool crowd = spread == 6 || i % 2 == 0;
        const auto pick = [&] { return crowd ? coordinate(rng) : anywhere(rng); };
        filed.push_back({pick(), pick(), pick()});
        lists.add(filed.back(), static_cast<std::uint32_t>(i));
      }
      lists.seal_ascending(false);
      for (int query = 0; query < 50; ++query) {
        std::int64_t kx = coordinate(rng) * 2, ky = coordinate(rng), kz = coordinate(rng);
        if (query % 3 == 0 && !filed.empty()) {
          const auto& at_filed = filed[static_cast<std::size_t>(query) % filed.size()];
          kx = at_filed[0], ky = at_filed[1], kz = at_filed[2];
        }
        std::vector<std::uint32_t> plain, galloping, columns;
        std::size_t at = 0, column_at = 0;
        for (int dx = -1; dx <= 1; ++dx) {
          for (int dy = -1; dy <= 1; ++dy) {
            const std::array<std::int64_t, 3> first{kx + dx, ky + dy, kz - 1}, last{kx + dx, ky + dy, kz + 1};
            lists.each_between(first, last, [&](std::uint32_t v) { plain.push_back(v); });
            at = lists.each_between_after(at, first, last, [&](std::uint32_t v) { galloping.push_back(v); });
          }
          // The three columns of one x in one walk: the same values, ending where the last search did.
          column_at = lists.each_in_columns_after(column_at, {kx + dx, ky - 1, kz - 1}, {kx + dx, ky + 1, kz + 1},
                                                  [&](std::uint32_t v) { columns.push_back(v); });
          EXPECT_EQ(column_at, at);
        }
        EXPECT_EQ(galloping, plain);
        EXPECT_EQ(columns, plain);
      }
    }
}

// The block map never hides a filed cell: wherever the search of a 3 x 3 neighbourhood of
// columns visits a value, may_hold says so, for lists that get a map and lists spread too wide
// for one; and it turns down neighbourhoods beside, between and past the filed cells. Copies and
// moves keep the map; a list added to after sealing has none until sealed again.
TEST(CellListsBlocks, MayHoldNeverHidesAFiledCell) {
  constexpr std::int64_t far = std::int64_t{1} << 62;
  std::mt19937 rng(11);
  // Spreads that take blocks of 4, 8 and 16 cells, and one too wide for a map.
  for (const std::int64_t spread : {std::int64_t{40}, std::int64_t{3000}, std::int64_t{5000}, far / 2}) {
    SCOPED_TRACE(testing::Message() << "spread " << spread);
    CellLists<std::array<std::int64_t, 3>, std::uint32_t> lists;
    std::uniform_int_distribution<std::int64_t> anywhere(-spread, spread), near(-3, 3);
    // A ring of cells about the origin (as a rim files them) and a few scattered ones.
    for (std::uint32_t i = 0; i < 400; ++i) {
      const double a = 2 * std::numbers::pi * i / 400;
      const auto x = static_cast<std::int64_t>(std::lround(30 * std::cos(a)));
      const auto y = static_cast<std::int64_t>(std::lround(30 * std::sin(a)));
      lists.add({x, y, near(rng)}, i);
    }
    for (std::uint32_t i = 0; i < 20; ++i) lists.add({anywhere(rng), anywhere(rng), near(rng)}, 400 + i);
    lists.seal_ascending(true);
    int turned_down = 0;
    for (int query = 0; query < 4000; ++query) {
      const std::int64_t kx = query % 2 == 0 ? near(rng) * 12 : anywhere(rng) / 4;
      const std::int64_t ky = query % 2 == 0 ? near(rng) * 12 : anywhere(rng) / 4;
      bool visited = false;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          lists.each_between({kx + dx, ky + dy, -4}, {kx + dx, ky + dy, 4}, [&](std::uint32_t) { visited = true; });
      const bool may = lists.may_hold(kx - 1, kx + 1, ky - 1, ky + 1);
      if (visited) {
        EXPECT_TRUE(may) << kx << " " << ky;
      }
      turned_down += may ? 0 : 1;
    }
    // Where the few scattered cells lie far apart, the centre of the ring and the corners past
    // the cells hold nothing.
    if (spread == 3000 || spread == 5000) {
      EXPECT_GT(turned_down, 1000);
      EXPECT_FALSE(lists.may_hold(-1, 1, -1, 1));
      EXPECT_FALSE(lists.may_hold(10 * spread, 10 * spread + 2, 0, 2));
    }
    const auto copy = lists;
    auto moved = std::move(lists);
    for (const std::int64_t x : {-30, 0, 30})
      for (const std::int64_t y : {-30, 0, 30}) {
        EXPECT_EQ(copy.may_hold(x - 1, x + 1, y - 1, y + 1), moved.may_hold(x - 1, x + 1, y - 1, y + 1));
      }
    moved.add({0, 0, 0}, 1000);
    EXPECT_TRUE(moved.may_hold(-1, 1, -1, 1));
    moved.seal_ascending(true);
    EXPECT_TRUE(moved.may_hold(-1, 1, -1, 1));
  }
  // Two-element keys (the sliver guard's).
  CellLists<std::array<std::int64_t, 2>, std::uint32_t> flat;
  flat.add({7, -7}, 1);
  flat.seal_ascending(false);
  EXPECT_TRUE(flat.may_hold(6, 8, -8, -6));
  EXPECT_FALSE(flat.may_hold(60, 62, -8, -6));
}

// Sealing files each cell's values in order, cells in ascending order, whatever the spread of
// the cells (narrow ones, ones near the cell limit of +-2^62, a single cell), short and long
// lists, and repeated values dropped or kept.
template <std::size_t Axes>
void fill_guards_check_sealed_order(std::int64_t lo, std::int64_t hi, int count, bool drop_repeats, unsigned seed,
                                    bool scattered_values = false) {
  using Key = std::array<std::int64_t, Axes>;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::int64_t> coordinate(lo, hi);
  std::uniform_int_distribution<std::uint32_t> jitter(0, 4095);
  CellLists<Key, std::uint32_t> lists;
  std::map<Key, std::vector<std::uint32_t>> expected;
  for (int i = 0; i < count; ++i) {
    Key key;
    for (auto& c : key) c = coordinate(rng);
    // Values ascend in each cell; now and then a value is filed twice in a row. Scattered values
    // ascend only within their cell (one cell's may all lie above the next one filed), and run
    // over several bytes.
    const auto& filed = expected[key];
    const auto value = scattered_values ? static_cast<std::uint32_t>(filed.size()) * 4096 + jitter(rng)
                                        : static_cast<std::uint32_t>(i / 2);
    for (int twice = 0; twice < (i % 7 == 0 ? 2 : 1); ++twice) {
      lists.add(key, value);
      auto& list = expected[key];
      if (!drop_repeats || list.empty() || list.back() != value) list.push_back(value);
    }
  }
  lists.seal_ascending(drop_repeats);
  EXPECT_EQ(lists.size(), expected.size());
  std::vector<std::uint32_t> all, all_expected;
  for (const auto& [key, values] : expected) {
    std::vector<std::uint32_t> got;
    lists.each(key, [&](std::uint32_t v) { got.push_back(v); });
    EXPECT_EQ(got, values);
    all_expected.insert(all_expected.end(), values.begin(), values.end());
  }
  if (!expected.empty())
    lists.each_between(expected.begin()->first, expected.rbegin()->first, [&](std::uint32_t v) { all.push_back(v); });
  EXPECT_EQ(all, all_expected);
}

TEST(CellListsSeal, CellsInOrderAndValuesInOrderWithinEach) {
  constexpr std::int64_t far = std::int64_t{1} << 62;
  struct Case {
    std::int64_t lo, hi;
    int count;
    bool drop;
  };
  const Case cases[] = {{-6, 6, 3000, false},   {-6, 6, 3000, true},       {-5000, 4000, 20000, true},
                        {100, 100, 1000, true}, {-far, far, 3000, false}, {-far, -far + 3, 2000, true},
                        {0, 3, 100, false},     {-(1 << 20), 1 << 20, 5000, false}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " x" << c.count << (c.drop ? " drop" : ""));
    fill_guards_check_sealed_order<3>(c.lo, c.hi, c.count, c.drop, seed++);
    fill_guards_check_sealed_order<2>(c.lo, c.hi, c.count, c.drop, seed++);
    fill_guards_check_sealed_order<3>(c.lo, c.hi, c.count, c.drop, seed++, true);
    fill_guards_check_sealed_order<2>(c.lo, c.hi, c.count, c.drop, seed++, true);
  }
}

// A guard's storage goes back to its thread and is taken up by the next guard: that guard starts
// empty, and copies and moves keep their own entries.
TEST(CellListsSeal, ReusedStorageStartsEmpty) {
  using Lists = CellLists<std::array<std::int64_t, 2>, std::uint32_t>;
  {
    Lists first;
    for (std::uint32_t i = 0; i < 1000; ++i) first.add({i % 10, 0}, i);
    first.seal_ascending(false);
  }
  Lists second;
  second.add({1, 1}, 5);
  second.seal_ascending(false);
  EXPECT_EQ(second.size(), 1u);
  Lists copy = second;
  Lists moved = std::move(second);
  for (const Lists* l : {&copy, &moved}) {
    std::vector<std::uint32_t> got;
    l->each({1, 1}, [&](std::uint32_t v) { got.push_back(v); });
    EXPECT_EQ(got, std::vector<std::uint32_t>{5});
  }
}

}  // namespace
