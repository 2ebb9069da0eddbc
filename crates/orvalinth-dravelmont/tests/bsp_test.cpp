#include "orvalinth_dravelmont/bsp.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "orvalinth/threads.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/bounds.hpp"
#include "orvalinth_dravelmont/clipping.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace primitive = orvalinth_dravelmont::primitive;
using Kind = SplitResult::Kind;

constexpr double eps = 1e-7;

// A fragment of face 2 of solid 0 with the given corners (ids 0, 1, ...), on the plane of its
// Newell normal through its first corner.
Polygon fragment(std::vector<Vec3> at) {
  Polygon p;
  for (std::size_t i = 0; i < at.size(); ++i) p.corners.push_back(Corner{static_cast<std::uint32_t>(i), at[i], {}});
  const Vec3 n = newell_normal(at);
  p.normal = n / n.length();
  p.offset = p.normal.dot(at[0]);
  p.triangle = {at[0], at[1], at[2]};
  p.face = 2;
  return p;
}

// A sphere r 10 and a sphere r 6 at (8, 0, 0), through each other: the round solids of the tests
// on finely meshed operands.
std::pair<TrimmedBrep, TrimmedBrep> two_spheres() {
  return {*primitive::sphere(10), *orvalinth_dravelmont::transform::translate(*primitive::sphere(6), {8, 0, 0})};
}

TEST(Split, Classification) {
  const Vec3 up{0, 0, 1};
  const struct {
    const char* name;
    std::vector<Vec3> corners;
    Kind kind;
  } cases[] = {
      {"one corner on, others in front", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}, Kind::front},
      {"one corner on, others behind", {{0, 0, eps}, {1, 0, -1}, {0, 1, -1}}, Kind::back},
      {"corners at exactly eps are on the plane", {{0, 0, eps}, {1, 0, -eps}, {0, 1, 0}}, Kind::coplanar},
      {"one on, others either side", {{0, 0, 0}, {1, 0, 1}, {0, 1, -1}}, Kind::spanning},
      {"no corners", {}, Kind::coplanar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Polygon p;
    for (const Vec3& at : c.corners) p.corners.push_back(Corner{std::nullopt, at, {}});
    EXPECT_EQ(split(up, 1, 9, p, 0, eps).kind, c.kind);
  }
}

TEST(Split, CornerOnThePlaneIsSharedByBothPieces) {
  // Corner 0 exactly on the plane z = 0, corner 1 in front, corner 2 behind.
  const SplitResult r = split({0, 0, 1}, 1, 9, fragment({{0, 0, 0}, {2, 0, 1}, {0, 2, -1}}), 0, eps);
  ASSERT_EQ(r.kind, Kind::spanning);
  ASSERT_TRUE(r.front && r.back);
  ASSERT_EQ(r.front->corners.size(), 3u);
  ASSERT_EQ(r.back->corners.size(), 3u);
  // The crossing through corner 0 takes its identity; the other crossing is new, tagged (1, 9).
  EXPECT_EQ(r.front->corners[0].id, 0u);
  EXPECT_FALSE(r.front->corners[0].cut);
  const Corner& made = r.front->corners[2];
  EXPECT_FALSE(made.id);
  EXPECT_EQ(made.cut, (FaceTag{1, 9}));
  EXPECT_NEAR(made.position.z, 0, 1e-15);
  EXPECT_EQ(r.back->corners[0].position, made.position);
  EXPECT_EQ(r.front->face, 2u);
}

TEST(Split, OnlyTheFirstCrossingTakesANearbyCorner) {
  // A square crossed by x = 0 within 4 eps of corners 0 and 3: only the first crossing in edge
  // order takes its nearby corner's identity; the later one is a new corner.
  const double d = 2e-7;
  const SplitResult r = split({1, 0, 0}, 1, 4, fragment({{-d, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-d, 1, 0}}), 0, eps);
  ASSERT_EQ(r.kind, Kind::spanning);
  ASSERT_TRUE(r.front);
  int with_id = 0, without = 0;
  for (const Corner& c : r.front->corners)
    if (c.cut) (c.id ? with_id : without) += 1;
  EXPECT_EQ(with_id, 1);
  EXPECT_EQ(without, 1);
}

TEST(Node, BuildChoosesFromCandidatesAndFilesCoplanarFragments) {
  EXPECT_EQ(Node::build({}, eps).cells.size(), 1u);
  EXPECT_FALSE(Node::build({}, eps).cells[0].splitter);
  const Polygon one = fragment({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const Node single = Node::build({one}, eps);
  ASSERT_EQ(single.cells.size(), 1u);
  ASSERT_TRUE(single.cells[0].splitter);
  EXPECT_EQ(single.cells[0].splitter->normal, one.normal);
  EXPECT_EQ(single.cells[0].polygons.size(), 1u);
}

TEST(Node, SideCountsClassifyAsSplitDoes) {
  // Flat fragments of 3 to 12 corners in random planes (up to eight corners are counted in
  // packed groups, two at a time, the others corner by corner), in odd and even numbers, against
  // the planes of some of them; corners put within eps, at eps and a hair past it of the plane
  // counted against, and corners that are not numbers.
  std::uint64_t state = 88172645463325252ULL;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1;
  };
  // First, fragments across the plane z = 0 with corners exactly at eps, -eps and 2 eps from it.
  std::vector<Polygon> all{fragment({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
  for (const auto& zs : std::vector<std::vector<double>>{{eps, eps, eps},
                                                          {-eps, -eps, -eps, -eps},
                                                          {eps, 0, -eps, 0.5 * eps, 0},
                                                          {2 * eps, eps, 0},
                                                          {-2 * eps, -eps, 0, eps, 0, -eps, 0},
                                                          {2 * eps, -eps, eps}}) {
    std::vector<Vec3> at;
    for (std::size_t k = 0; k < zs.size(); ++k)
      at.push_back({std::cos(static_cast<double>(k)), std::sin(static_cast<double>(k)), zs[k]});
    all.push_back(fragment(at));
  }
  for (std::size_t i = 0; i < 201; ++i) {
    const Vec3 centre{next(), next(), next()};
    Vec3 axis{next(), next(), next()};
    axis = axis / axis.length();
    const Vec3 u0 = axis.cross(std::fabs(axis.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
    const Vec3 u = u0 / u0.length(), v = axis.cross(u);
    const std::size_t corners = 3 + (i * 7) % 10;
    const double r = 0.05 + 0.3 * std::fabs(next());
    std::vector<Vec3> at;
    for (std::size_t k = 0; k < corners; ++k) {
      const double a = 2 * 3.141592653589793 * static_cast<double>(k) / static_cast<double>(corners);
      at.push_back(centre + u * (r * std::cos(a)) + v * (r * std::sin(a)));
    }
    all.push_back(fragment(at));
  }
  for (std::size_t plane = 0; plane < all.size(); plane += 17) {
    SCOPED_TRACE(plane);
    std::vector<Polygon> list = all;
    const Vec3 n = list[plane].normal;
    const double o = list[plane].offset;
    // Every corner of every fifth fragment moved onto the plane's side lines and near them, the
    // last corner of every third pushed just across.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i == plane) continue;
      auto& corners = list[i].corners;
      if (i % 5 == 0)
        for (std::size_t k = 0; k < corners.size(); ++k) {
          const double d = n.dot(corners[k].position) - o;
          const double want = std::array{eps, -eps, eps * 0.5, eps * (1 + 1e-9), -eps * (1 + 1e-9), 0.0}[(i + k) % 6];
          corners[k].position = corners[k].position + n * (want - d);
        }
      if (i % 3 == 0) {
        const double d = n.dot(corners.back().position) - o;
        corners.back().position = corners.back().position + n * ((d > 0 ? -2 : 2) * eps - d);
      }
      if (i % 23 == 4) corners[i % corners.size()].position.z = std::numeric_limits<double>::quiet_NaN();
    }
    for (const std::size_t count : {list.size(), list.size() - 1, std::size_t{2}, std::size_t{1}}) {
      std::int64_t front = 0, back = 0, spanning = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const Kind kind = split(n, 0, 0, list[i], o, eps).kind;
        front += kind == Kind::front;
        back += kind == Kind::back;
        spanning += kind == Kind::spanning;
      }
      const SideCounts got = count_sides(n, o, eps, std::span<const Polygon>(list).first(count));
      EXPECT_EQ(got.front, front) << count;
      EXPECT_EQ(got.back, back) << count;
      EXPECT_EQ(got.spanning, spanning) << count;
    }
  }
}

// The first of the 16 candidates (every n/16-th fragment) scoring least |front - back| + 8 x
// spanning over the whole list, with its score: what the root of a list shorter than the
// free-plane threshold (sampled whole) takes.
std::pair<std::size_t, std::uint64_t> best_candidate(const std::vector<Polygon>& list) {
  const std::size_t n = list.size(), stride = std::max<std::size_t>(1, n / 16);
  std::size_t best = 0;
  std::uint64_t best_score = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t k = 0, at = 0; k < 16 && at < n; ++k, at += stride) {
    const SideCounts c = count_sides(list[at].normal, list[at].offset, eps, list);
    const auto score = static_cast<std::uint64_t>(std::llabs(c.front - c.back) + 8 * c.spanning);
    if (score < best_score) {
      best_score = score;
      best = at;
    }
  }
  return {best, best_score};
}

void expect_root_plane_of(const std::vector<Polygon>& list, std::size_t want) {
  ASSERT_LT(list.size(), Node::free_split_least);
  const Node tree = Node::build(list, eps);
  ASSERT_TRUE(tree.cells[0].splitter);
  EXPECT_FALSE(tree.cells[0].splitter->free);
  EXPECT_EQ(tree.cells[0].splitter->normal, list[want].normal) << want;
  EXPECT_EQ(tree.cells[0].splitter->offset, list[want].offset) << want;
}

TEST(Node, RootTakesTheFirstCandidateOfLeastScore) {
  // 200 fragments, candidates at 0, 12, ..., 180. The candidates are small upright triangles on
  // the planes x = X; the rest small flat ones. Candidate 96 (x = 0) cuts none and scores 17,
  // candidate 24 (x = 0.5) cuts one and scores 18, the others leave nearly everything on one side.
  // The winner's first 64 fragments all lie in front of it, and it beats the best before it by
  // one: it is chosen only if no candidate is given up before its count can tell.
  std::vector<Polygon> list;
  std::size_t front = 0, back = 0, between = 0;
  for (std::size_t i = 0; i < 200; ++i) {
    if (i % 12 == 0 && i <= 180) {
      const double x = i == 96 ? 0 : (i == 24 ? 0.5 : 100 + static_cast<double>(i));
      const double y = 5 + static_cast<double>(i);
      list.push_back(fragment({{x, y, 0}, {x, y + 0.1, 0}, {x, y, 0.1}}));
      continue;
    }
    double x;
    if (front < 90) {
      x = 1 + 0.01 * static_cast<double>(front++);
    } else if (back < 91) {
      x = -1.3 - 0.01 * static_cast<double>(back++);
    } else {
      x = std::array{0.05, 0.1, 0.4}[between++];
    }
    list.push_back(fragment({{x, 0, 0}, {x + 0.2, 0, 0}, {x, 0.2, 0}}));
  }
  ASSERT_EQ(between, 3u);
  const auto [best, score] = best_candidate(list);
  ASSERT_EQ(best, 96u);
  ASSERT_EQ(score, 17u);
  expect_root_plane_of(list, 96);

  // The facets round a torus, in triangles and quads: candidates that cut many facets, that cut
  // few, and many equal scores (the first of them wins).
  const auto torus_facets = [](std::size_t around, std::size_t across, double turn) {
    std::vector<Polygon> out;
    const auto at = [&](std::size_t i, std::size_t j) {
      const double a = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(around) + turn;
      const double b = 2 * 3.141592653589793 * static_cast<double>(j) / static_cast<double>(across);
      const double r = 3 + std::cos(b);
      return Vec3{r * std::cos(a), r * std::sin(a), std::sin(b)};
    };
    for (std::size_t i = 0; i < around; ++i)
      for (std::size_t j = 0; j < across; ++j) {
        out.push_back(fragment({at(i, j), at(i + 1, j), at(i + 1, j + 1)}));
        out.push_back(fragment({at(i, j), at(i + 1, j + 1), at(i, j + 1), at(i, j + 1) * 0.5 + at(i, j) * 0.5}));
      }
    return out;
  };
  for (const auto& [around, across, turn] :
       {std::tuple{12, 8, 0.0}, std::tuple{10, 12, 0.3}, std::tuple{7, 6, 1.1}, std::tuple{16, 7, 0.05}}) {
    SCOPED_TRACE(testing::Message() << around << " x " << across);
    const std::vector<Polygon> facets = torus_facets(around, across, turn);
    expect_root_plane_of(facets, best_candidate(facets).first);
  }
}

TEST(Node, FragmentOffItsOwnPlaneEndsTheBuild) {
  // A fragment whose plane does not hold its corners: sent on beside itself it would be chosen
  // again in a fresh child for ever.
  Polygon off = fragment({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  off.corners[2].position.z = 1e-3;
  Polygon other = fragment({{0, 0, 5}, {1, 0, 5}, {0, 1, 5}});
  const Node tree = Node::build({off, other}, eps);
  std::size_t filed = 0;
  for (const Cell& c : tree.cells) filed += c.polygons.size();
  EXPECT_EQ(filed, 2u);
  EXPECT_LE(tree.cells.size(), 3u);
}

std::vector<Polygon> fragments_of(const TrimmedBrep& solid, std::uint8_t index) {
  auto got = polygons_of(solid, index, "the first solid", true, 1e-3);
  EXPECT_TRUE(got);
  return got ? got->polygons : std::vector<Polygon>{};
}

TrimmedBrep box_at(double size, const Vec3& corner) {
  auto box = primitive::cuboid(size, size, size);
  auto moved = orvalinth_dravelmont::transform::translate(*box, corner + Vec3{size / 2, size / 2, size / 2});
  return *moved;
}

TEST(Locator, RaysDecideInsideAndOutside) {
  const auto frags = fragments_of(box_at(10, {0, 0, 0}), 1);
  const FaceTriangles tri = face_triangles({}, frags);
  std::vector<std::pair<std::uint32_t, Triangle>> entries;
  for (const auto& [face, list] : tri[1])
    for (const Triangle& t : list) entries.emplace_back(face, t);
  Node tree = Node::empty(eps);
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, {5, 5, 5}, {}}}), Location::undecided);  // no locator
  tree.locator = Locator::make(entries, 1e-3);
  ASSERT_TRUE(tree.locator);
  const struct {
    Vec3 at;
    Location answer;
  } cases[] = {
      {{5, 5, 5}, Location::inside},       {{3, 7, 1}, Location::inside},     {{15, 5, 5}, Location::outside},
      {{-1, -1, -1}, Location::outside},   {{5, 5, 10.0005}, Location::undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(orvalinth::math::debug(c.at));
    EXPECT_EQ(tree.outside_by_mesh({Corner{{}, c.at, {}}}), c.answer);
  }
  tree.invert();
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, {5, 5, 5}, {}}}), Location::outside);
  EXPECT_FALSE(Locator::make({}, 1e-3));
  EXPECT_FALSE(Locator::make({{0, Triangle{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}}}, 1e-3));
}

TEST(Locator, SmallTrianglesGoThroughTheGrid) {
  auto sphere = primitive::sphere(5);
  ASSERT_TRUE(sphere);
  const auto frags = fragments_of(*sphere, 1);
  std::vector<std::pair<std::uint32_t, Triangle>> entries;
  for (const Polygon& p : frags) entries.emplace_back(p.face, p.triangle);
  Node tree = Node::empty(eps);
  tree.locator = Locator::make(entries, 1e-3);
  ASSERT_TRUE(tree.locator);
  EXPECT_FALSE(tree.locator->grid.empty());
  EXPECT_LT(tree.locator->wide.size(), entries.size());
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, {1, 2, 3}, {}}}), Location::inside);
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, {4, 4, 4}, {}}}), Location::outside);
}

// The sphere's mesh moved far from the origin, with a triangle of NaN corners filed among its
// own: the grids stay the size of the mesh's box, and points still locate.
TEST(Locator, FarMeshWithANanTriangleLocates) {
  auto sphere = primitive::sphere(5);
  ASSERT_TRUE(sphere);
  const Vec3 far{1e6, -2e6, 3e6};
  std::vector<std::pair<std::uint32_t, Triangle>> entries;
  for (const Polygon& p : fragments_of(*sphere, 1))
    entries.emplace_back(p.face, Triangle{p.triangle[0] + far, p.triangle[1] + far, p.triangle[2] + far});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  entries.emplace(entries.begin() + 7, 0, Triangle{{{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}}});
  Node tree = Node::empty(eps);
  tree.locator = Locator::make(entries, 1e-3);
  ASSERT_TRUE(tree.locator);
  EXPECT_LE(tree.locator->grid.starts.size(), 52u * 52u * 52u + 1);
  for (const auto& ray : tree.locator->rays) EXPECT_LE(ray.grid.starts.size(), 460u * 460u + 1);
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, far + Vec3{1, 2, 3}, {}}}), Location::inside);
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, far + Vec3{4, 4, 4}, {}}}), Location::outside);
  EXPECT_EQ(tree.outside_by_mesh({Corner{{}, {1, 2, 3}, {}}}), Location::outside);
}

// The wide triangles of a ray are read by blocks of cells: every cell in and round their box
// reaches each wide triangle whose box holds it, the sphere's many small ones beside a box's
// few large ones.
TEST(Locator, WideTrianglesAreFoundThroughTheirBlocks) {
  auto sphere = primitive::sphere(5);
  ASSERT_TRUE(sphere);
  std::vector<std::pair<std::uint32_t, Triangle>> entries;
  for (const Polygon& p : fragments_of(*sphere, 1)) entries.emplace_back(p.face, p.triangle);
  const auto box = face_triangles({}, fragments_of(box_at(12, {-6, -6, -6}), 1));
  for (const auto& [face, list] : box[1])
    for (const Triangle& t : list) entries.emplace_back(100 + face, t);
  const auto loc = Locator::make(entries, 1e-3);
  ASSERT_TRUE(loc);
  for (const auto& ray : loc->rays) {
    ASSERT_FALSE(ray.wide.empty());
    ASSERT_LE(ray.wide_lo[0], ray.wide_hi[0]);
    for (std::int64_t u = ray.wide_lo[0] - 3; u <= ray.wide_hi[0] + 3; u += 7)
      for (std::int64_t v = ray.wide_lo[1] - 3; v <= ray.wide_hi[1] + 3; v += 5) {
        const bool inside = ray.wide_lo[0] <= u && u <= ray.wide_hi[0] && ray.wide_lo[1] <= v && v <= ray.wide_hi[1];
        std::vector<std::uint32_t> listed;
        if (inside) {
          const std::array<std::int64_t, 2> block{(u - ray.wide_lo[0]) / ray.block[0], (v - ray.wide_lo[1]) / ray.block[1]};
          for (std::uint32_t e : ray.wide_blocks.at(block)) listed.push_back(e);
        }
        for (std::uint32_t e = 0; e < ray.wide.size(); ++e) {
          const auto& b = ray.wide[e].second;
          if (!(b[0] <= u && u <= b[2] && b[1] <= v && v <= b[3])) continue;
          // Outside the blocks' box a query walks the whole list, which holds every triangle.
          if (inside) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), e), listed.end()) << u << " " << v << " " << e;
          }
        }
      }
  }
}

// A cell lists its triangles in filing order, and a cell outside the filed box lists none.
TEST(FiledCells, ListsInFilingOrder) {
  std::vector<std::pair<std::uint32_t, Triangle>> entries;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const double z = 0.25 * k;
    entries.emplace_back(k, Triangle{{{0, 0, z}, {1, 0, z}, {0, 1, z}}});
  }
  entries.emplace_back(9, Triangle{{{9, 9, 9}, {10, 9, 9}, {9, 10, 9}}});
  const auto loc = Locator::make(entries, 1e-3);
  ASSERT_TRUE(loc);
  std::vector<std::uint32_t> seen;
  loc->any_at({0.1, 0.1, 0.5}, [&](std::uint32_t k) {
    seen.push_back(k);
    return false;
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(loc->grid.at({-1000, -1000, -1000}).empty());
}

// Every cell of each ray's flat grid lists exactly the filed triangles whose cell box holds it,
// in filing order.
TEST(FiledCells, RayGridsListEveryTriangleOfTheirBoxInOrder) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<std::pair<std::uint32_t, Triangle>> entries;
  for (std::uint32_t k = 0; k < 300; ++k) {
    const Vec3 c{20 * next(), 20 * next(), 20 * next()};
    const double size = k % 7 == 0 ? 3 : 0.4;
    entries.emplace_back(k, Triangle{{c, c + Vec3{size * next(), size * next(), 0},
                                      c + Vec3{0, size * next(), size * next()}}});
  }
  const auto loc = Locator::make(entries, 1e-3);
  ASSERT_TRUE(loc);
  ASSERT_EQ(loc->rays.size(), 3u);
  for (const Locator::Ray& ray : loc->rays) {
    const FiledCells<2>& grid = ray.grid;
    ASSERT_LE(grid.lo[0], grid.hi[0]);
    std::vector<std::array<std::int64_t, 4>> boxes;  // lo u, lo v, hi u, hi v; empty for wide ones
    for (std::uint32_t k = 0; k < loc->triangles.size(); ++k) {
      const auto& uv = ray.flat[k];
      const double lu = std::min({uv[0], uv[2], uv[4]}), hu = std::max({uv[0], uv[2], uv[4]});
      const double lv = std::min({uv[1], uv[3], uv[5]}), hv = std::max({uv[1], uv[3], uv[5]});
      std::array<std::int64_t, 4> b{floor_cell(lu, loc->flat_cell), floor_cell(lv, loc->flat_cell),
                                    floor_cell(hu, loc->flat_cell), floor_cell(hv, loc->flat_cell)};
      if ((b[2] - b[0] + 1) * (b[3] - b[1] + 1) > static_cast<std::int64_t>(Locator::most_cells)) b = {1, 1, 0, 0};
      boxes.push_back(b);
    }
    std::size_t listed = 0;
    for (std::int64_t u = grid.lo[0]; u <= grid.hi[0]; ++u)
      for (std::int64_t v = grid.lo[1]; v <= grid.hi[1]; ++v) {
        std::vector<std::uint32_t> want;
        for (std::uint32_t k = 0; k < boxes.size(); ++k)
          if (boxes[k][0] <= u && u <= boxes[k][2] && boxes[k][1] <= v && v <= boxes[k][3]) want.push_back(k);
        const auto got = grid.at({u, v});
        ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), want) << u << " " << v;
        listed += got.size();
      }
    EXPECT_EQ(listed, grid.items.size());
    EXPECT_GT(listed, 300u);
  }
}

TEST(Node, OutsideBySurfaceOfACoincidingRegion) {
  // A narrow patch of the cylinder r 5 about +x, as solid 0's face 0, at tolerance 0.01.
  namespace geo = orvalinth::nurbs::geometry;
  const geo::Surface cyl = geo::Cylinder{geo::Frame{}, 5};
  const Vec3 a = cyl.point(-0.01, 0), b = cyl.point(0.01, 0), c = cyl.point(0.01, 1), d = cyl.point(-0.01, 1);
  Node tree = Node::empty(1e-6);
  tree.tolerance = 0.01;
  tree.regions.push_back(Region::build({FaceTag{0, 0}}, cyl, {{{a, b, c}}, {{a, c, d}}}, 0.01, 0, 0.08));
  tree.tags.insert(FaceTag{1, 5});
  // A fragment near the surface at height 0.5, facing `normal`, from a source triangle whose third
  // corner stands at x.
  auto piece = [](std::uint32_t face, const Vec3& normal, double x) {
    Polygon p;
    for (const Vec3& at : {Vec3{5, -0.005, 0.45}, Vec3{5, 0.005, 0.45}, Vec3{5, 0, 0.55}})
      p.corners.push_back(Corner{{}, at, {}});
    p.normal = normal;
    p.triangle = {p.corners[0].position, p.corners[1].position, Vec3{x, 0, 0.55}};
    p.solid = 1;
    p.face = face;
    return p;
  };
  const Vec3 out{1, 0, 0}, in{-1, 0, 0}, up{0, 0, 1};
  const struct {
    const char* name;
    Polygon fragment;
    Location answer;
  } cases[] = {
      {"coincident, facing out", piece(5, out, 5), Location::outside},
      {"coincident, facing in", piece(5, in, 5), Location::inside},
      {"standing off outwards", piece(6, up, 5.5), Location::outside},
      {"standing off inwards", piece(6, up, 4.5), Location::inside},
      {"lying in the surface", piece(6, out, 5), Location::undecided},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(tree.outside_by_surface(k.fragment), k.answer);
  }
  tree.invert();
  EXPECT_EQ(tree.outside_by_surface(piece(5, out, 5)), Location::inside);
  EXPECT_EQ(Node::empty(1e-6).outside_by_surface(piece(5, out, 5)), Location::undecided);
}

TEST(Clipping, KeptFragmentsEncloseTheResultVolume) {
  const TrimmedBrep a = box_at(10, {0, 0, 0});
  const struct {
    const char* name;
    TrimmedBrep b;
    BooleanOp op;
    double volume;
  } cases[] = {
      {"overlapping join", box_at(10, {5, 5, 0}), BooleanOp::join, 1750},
      {"overlapping cut", box_at(10, {5, 5, 0}), BooleanOp::cut, 750},
      {"overlapping common", box_at(10, {5, 5, 0}), BooleanOp::common, 250},
      {"inside cut", box_at(2, {4, 4, 4}), BooleanOp::cut, 992},
      {"inside join", box_at(2, {4, 4, 4}), BooleanOp::join, 1000},
      {"inside common", box_at(2, {4, 4, 4}), BooleanOp::common, 8},
      {"apart join", box_at(10, {20, 0, 0}), BooleanOp::join, 2000},
      {"apart cut", box_at(10, {20, 0, 0}), BooleanOp::cut, 1000},
      {"apart common", box_at(10, {20, 0, 0}), BooleanOp::common, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = fragments_of(a, 0), second = fragments_of(c.b, 1);
    const FaceTriangles tri = face_triangles(first, second);
    std::vector<Progress> seen;
    const Clipped got = partition_and_clip(std::move(first), std::move(second), tri, Coincidence{}, c.op, 1e-3,
                                           [&](Progress p) { seen.push_back(p); });
    EXPECT_NEAR(enclosed_volume(got.kept), c.volume, 1e-9 * 2000);
    EXPECT_EQ(seen, (std::vector<Progress>{{"partitioning", 0, 2}, {"partitioning", 1, 2}, {"clipping", 0, 1}}));
    for (const Polygon& p : got.kept) EXPECT_EQ(p.flipped, c.op == BooleanOp::cut && p.solid == 1 ? 1 : 0);
  }
}

TEST(Clipping, SplitFlagsTheInsideOfTheTool) {
  // The top face of a box as a sheet, split by a box over part of it.
  auto sheet = box_at(10, {0, 0, 0});
  std::vector<Polygon> top;
  for (Polygon& p : fragments_of(sheet, 0))
    if (p.normal.z > 0.5) top.push_back(std::move(p));
  auto second = fragments_of(box_at(10, {5, -1, 5}), 1);
  const FaceTriangles tri = face_triangles(top, second);
  const Clipped got = partition_and_clip(top, std::move(second), tri, Coincidence{}, BooleanOp::split, 1e-3, {});
  double inside = 0, outside = 0;
  for (const Polygon& p : got.kept) {
    EXPECT_EQ(p.solid, 0);
    double a = 0;
    for (std::size_t i = 1; i + 1 < p.corners.size(); ++i)
      a += (p.corners[i].position - p.corners[0].position).cross(p.corners[i + 1].position - p.corners[0].position).length() / 2;
    (p.flipped ? inside : outside) += a;
  }
  // The tool covers x 5..15, y -1..9 of the 10 x 10 sheet: 5 x 9 inside.
  EXPECT_NEAR(inside, 45, 1e-9);
  EXPECT_NEAR(outside, 55, 1e-9);
  EXPECT_TRUE(got.first.cells.size() == 1 && !got.first.locator);
}

TEST(Clipping, FarFromTheOriginTheTreesEnd) {
  // Box 100 x 100 x 50 less a cylinder r 20 through it, 1e8 away from the origin: there many
  // fragments' corners do not lie within eps of their own planes.
  const Vec3 far{1e8, 1e8, 1e8};
  const double tol = 1e-4;
  auto block = primitive::cuboid(100, 100, 50);
  const TrimmedBrep a = *orvalinth_dravelmont::transform::translate(*block, far + Vec3{50, 50, 25});
  const TrimmedBrep b = *orvalinth_dravelmont::transform::translate(*primitive::cylinder(20, 70), far + Vec3{50, 50, -10});
  auto first = polygons_of(a, 0, "the first solid", true, tol)->polygons;
  auto second = polygons_of(b, 1, "the second solid", true, tol)->polygons;
  std::size_t off_plane = 0;
  for (const Polygon& p : second)
    for (const Corner& c : p.corners) off_plane += std::fabs(p.normal.dot(c.position) - p.offset) > eps_of(tol);
  const FaceTriangles tri = face_triangles(first, second);
  const Clipped got = partition_and_clip(std::move(first), std::move(second), tri, Coincidence{}, BooleanOp::cut, tol, {});
  // The volume about a point near the solid, so that the large coordinates cancel.
  double v = 0;
  for (const Polygon& p : got.kept)
    for (std::size_t i = 1; i + 1 < p.corners.size(); ++i)
      v += (p.corners[0].position - far).dot((p.corners[i].position - far).cross(p.corners[i + 1].position - far)) / 6;
  EXPECT_GT(off_plane, 100u);
  EXPECT_NEAR(v, 437168.1469, 1);
}

TEST(Node, InvertingTwiceClipsAsBefore) {
  const auto frags = fragments_of(box_at(10, {0, 0, 0}), 1);
  Node tree = Node::build(frags, eps);
  const auto probe = fragments_of(box_at(10, {5, 5, 5}), 0);
  const double before = enclosed_volume(tree.clip_polygons(probe));
  tree.invert();
  tree.invert();
  EXPECT_EQ(enclosed_volume(tree.clip_polygons(probe)), before);
  EXPECT_FALSE(tree.inverted);
  // all() lists the root's own fragments first.
  EXPECT_EQ(tree.all().front().corners[0].position, tree.cells[0].polygons.front().corners[0].position);
}

}  // namespace

namespace bsp_test_round {

// The longest path from the root to a cell.
std::size_t depth_of(const Node& tree) {
  std::size_t deepest = 0;
  std::vector<std::pair<std::size_t, std::size_t>> work{{0, 1}};
  while (!work.empty()) {
    const auto [c, d] = work.back();
    work.pop_back();
    deepest = std::max(deepest, d);
    if (tree.cells[c].front) work.emplace_back(*tree.cells[c].front, d + 1);
    if (tree.cells[c].back) work.emplace_back(*tree.cells[c].back, d + 1);
  }
  return deepest;
}

}  // namespace bsp_test_round

TEST(Node, FinelyMeshedRoundSolidsGiveShallowTrees) {
  // Every plane of a sphere's mesh leaves all the others behind it: chosen one by one they make a
  // chain as deep as half the mesh, which takes quadratic time to build and to clip through.
  const double tol = 0.1;
  const auto [a, b] = two_spheres();
  // Operands meshed at half the tolerance the tree is built and clipped at: fine meshes.
  auto first = polygons_of(a, 0, "the first solid", true, tol / 2)->polygons;
  auto second = polygons_of(b, 1, "the second solid", true, tol / 2)->polygons;
  ASSERT_GT(first.size(), 3000u);
  const Node tree = Node::build(first, eps_of(tol));
  EXPECT_LT(bsp_test_round::depth_of(tree), 200u);
  std::size_t filed = 0;
  for (const Cell& cell : tree.cells) filed += cell.polygons.size();
  EXPECT_GE(filed, first.size());

  std::size_t halving = 0;
  for (const Cell& cell : tree.cells) halving += cell.splitter && cell.splitter->free;
  EXPECT_GT(halving, 0u);

  std::vector<std::pair<Vec3, double>> planes;  // every plane of the first solid's fragments
  for (const Polygon& p : first) planes.emplace_back(p.normal, p.offset);
  const FaceTriangles tri = face_triangles(first, second);
  const Clipped got = partition_and_clip(std::move(first), std::move(second), tri, Coincidence{}, BooleanOp::cut, tol, {});
  // What the chain of fragment planes kept, to the last digits.
  EXPECT_NEAR(enclosed_volume(got.kept), 3609.596485, 1e-6);
  // Halving planes belong to no face: a corner tagged with a face of the first solid lies on the
  // plane of one of its fragments.
  std::size_t tagged = 0;
  for (const Polygon& p : got.kept)
    for (const Corner& c : p.corners) {
      if (!c.cut || c.cut->solid != 0 || p.solid != 1) continue;
      ++tagged;
      const bool on_a_plane = std::any_of(planes.begin(), planes.end(), [&](const auto& pl) {
        return std::fabs(pl.first.dot(c.position) - pl.second) <= 1e-9;
      });
      EXPECT_TRUE(on_a_plane) << orvalinth::math::debug(c.position);
    }
  EXPECT_GT(tagged, 100u);
}

TEST(Node, RoundSolidsCutThroughHalvedTreesStayClosed) {
  // Halving planes cut fragments where no face does; the pieces must still outline and rebuild
  // into a closed body (halving lists of 64 left a face's edge open here).
  const auto [a, b] = two_spheres();
  const auto got = combine_tagged(a, b, BooleanOp::cut, nullptr, 0.03);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->solid.faces.size(), 2u);
  EXPECT_TRUE(got->solid.manifold().is_closed_solid());
}

namespace bsp_test_same_work {

using namespace orvalinth_dravelmont::boolean;
using orvalinth_dravelmont::TrimmedBrep;

std::vector<Polygon> meshed(const TrimmedBrep& solid, std::uint8_t index, double tol) {
  return polygons_of(solid, index, "a solid", true, tol)->polygons;
}

// Clips one fragment through the tree cell by cell, by recursion and `split`: the plain reading
// of what the tree keeps.
void clip_plainly(const Node& tree, std::size_t c, Polygon p, std::vector<Polygon>& out) {
  const Cell& cell = tree.cells[c];
  if (!cell.splitter) {
    if (!tree.locator || tree.outside_by_mesh(p.corners) != Location::inside) out.push_back(std::move(p));
    return;
  }
  const Splitter& sp = *cell.splitter;
  const auto go = [&](Node::Side side, Polygon q) {
    const auto& next = side == Node::Side::front ? cell.front : cell.back;
    if (next) return clip_plainly(tree, *next, std::move(q), out);
    Location at = tree.outside_by_surface(q);
    if (at == Location::undecided) at = tree.outside_by_mesh(q.corners);
    if (side == Node::Side::back ? at == Location::outside : at != Location::inside) out.push_back(std::move(q));
  };
  SplitResult r = split(sp.normal, sp.tag.solid, sp.tag.face, p, sp.offset, tree.eps);
  switch (r.kind) {
    case SplitResult::Kind::coplanar:
      return go(sp.normal.dot(p.normal) > 0 ? Node::Side::front : Node::Side::back, std::move(r.whole));
    case SplitResult::Kind::front: return go(Node::Side::front, std::move(r.whole));
    case SplitResult::Kind::back: return go(Node::Side::back, std::move(r.whole));
    case SplitResult::Kind::spanning:
      if (r.back) go(Node::Side::back, std::move(*r.back));
      if (r.front) go(Node::Side::front, std::move(*r.front));
      return;
  }
}

// The fragments' corner positions, sorted: what was kept, whatever the order.
std::vector<std::vector<std::array<double, 3>>> shapes(const std::vector<Polygon>& list) {
  std::vector<std::vector<std::array<double, 3>>> out;
  for (const Polygon& p : list) {
    std::vector<std::array<double, 3>> corners;
    for (const Corner& c : p.corners) corners.push_back({c.position.x, c.position.y, c.position.z});
    out.push_back(std::move(corners));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bsp_test_same_work

TEST(Clipping, ListsKeepWhatEachFragmentKeepsAlone) {
  // Lists of fragments going down together until they part, against each fragment clipped alone
  // by recursion: lists of many fragments in one plane (a box's faces) and of a round solid.
  using namespace bsp_test_same_work;
  const double tol = 0.05;
  const auto [sphere, moved] = two_spheres();
  const TrimmedBrep block = *orvalinth_dravelmont::transform::translate(*primitive::cuboid(9, 9, 9), {4, -3, -2});
  const struct {
    const char* name;
    const TrimmedBrep* tree;
    const TrimmedBrep* probe;
    bool inverted;
  } cases[] = {
      {"spheres", &moved, &sphere, false},
      {"spheres, inverted", &moved, &sphere, true},
      {"box by sphere", &sphere, &block, false},
      {"sphere by box", &block, &sphere, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Polygon> own = meshed(*c.tree, 1, tol);
    Node tree = Node::build(own, eps_of(tol));
    std::vector<std::pair<std::uint32_t, Triangle>> entries;
    for (const Polygon& p : own) entries.emplace_back(p.face, p.triangle);
    tree.locator = Locator::make(entries, tol);
    if (c.inverted) tree.invert();
    // The probe's fragments in the cells of its own tree: lists of fragments in one plane.
    const Node probe = Node::build(meshed(*c.probe, 0, tol), eps_of(tol));
    std::vector<Polygon> together, alone;
    std::size_t longest = 0;
    for (const Cell& cell : probe.cells) {
      longest = std::max(longest, cell.polygons.size());
      for (Polygon& p : tree.clip_polygons(cell.polygons)) together.push_back(std::move(p));
      for (const Polygon& p : cell.polygons) clip_plainly(tree, 0, p, alone);
    }
    EXPECT_GE(longest, 2u);
    EXPECT_GT(together.size(), 100u);
    EXPECT_EQ(shapes(together), shapes(alone));
  }
}

namespace bsp_test_helpers {

// f() with the calling thread confined to the processor it runs on: no helper thread starts.
template <class F>
auto on_one_processor(F&& f) {
  cpu_set_t all, one;
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto got = f();
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  return got;
}

// The fields of a fragment, its positions and planes to the bit.
auto fields_of(const Polygon& p) {
  std::vector<std::tuple<std::optional<std::uint32_t>, Vec3, std::optional<FaceTag>>> corners;
  for (const Corner& c : p.corners) corners.emplace_back(c.id, c.position, c.cut);
  return std::tuple{corners, p.normal, p.offset, p.triangle, p.face, p.flipped, p.solid};
}

void expect_same_fragments(const std::vector<Polygon>& got, const std::vector<Polygon>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(fields_of(got[i]) == fields_of(want[i])) << "fragment " << i;
}

// The same cells in the same order: planes, children and fragments.
void expect_same_cells(const Node& got, const Node& want) {
  ASSERT_EQ(got.cells.size(), want.cells.size());
  for (std::size_t c = 0; c < got.cells.size(); ++c) {
    SCOPED_TRACE(c);
    const Cell &g = got.cells[c], &w = want.cells[c];
    ASSERT_EQ(g.splitter.has_value(), w.splitter.has_value());
    if (g.splitter) {
      EXPECT_TRUE(std::tuple(g.splitter->normal, g.splitter->offset, g.splitter->tag, g.splitter->free) ==
                  std::tuple(w.splitter->normal, w.splitter->offset, w.splitter->tag, w.splitter->free));
    }
    EXPECT_EQ(g.front, w.front);
    EXPECT_EQ(g.back, w.back);
    expect_same_fragments(g.polygons, w.polygons);
  }
}

}  // namespace bsp_test_helpers

TEST(Node, HelperThreadsBuildAndClipWhatOneThreadDoes) {
  // Two finely meshed spheres: their trees are split on helper threads, branch by branch, and
  // their cells clipped side by side. The cells (numbered as one thread makes them), and what
  // each operation keeps, are those of a run confined to one processor, also inside a run of
  // four workers that share their work.
  using namespace bsp_test_helpers;
  const double tol = 0.01;
  const auto [a, b] = two_spheres();
  const auto first = polygons_of(a, 0, "the first solid", true, tol)->polygons;
  const auto second = polygons_of(b, 1, "the second solid", true, tol)->polygons;
  ASSERT_GT(first.size(), 8192u);
  ASSERT_GT(second.size(), 4096u);
  const FaceTriangles tri = face_triangles(first, second);
  struct Run {
    Node tree, clipped;
    std::vector<std::vector<Polygon>> kept;
  };
  const auto run = [&] {
    Run out{Node::build(first, eps_of(tol)), Node::build(first, eps_of(tol)), {}};
    out.clipped.clip_to(Node::build(second, eps_of(tol)));
    for (const BooleanOp op : {BooleanOp::join, BooleanOp::cut, BooleanOp::common})
      out.kept.push_back(partition_and_clip(first, second, tri, Coincidence{}, op, tol, {}).kept);
    return out;
  };
  const Run alone = on_one_processor(run);
  EXPECT_GT(alone.tree.cells.size(), 1000u);
  std::vector<Run> spread;
  spread.push_back(run());
  orvalinth::run_shared(4, [&] { spread.push_back(run()); });
  for (const Run& got : spread) {
    expect_same_cells(got.tree, alone.tree);
    expect_same_cells(got.clipped, alone.clipped);
    ASSERT_EQ(got.kept.size(), alone.kept.size());
    for (std::size_t k = 0; k < got.kept.size(); ++k) expect_same_fragments(got.kept[k], alone.kept[k]);
  }
}
