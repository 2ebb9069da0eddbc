// Constrained Delaunay triangulator: bulk point insertion and trimmed-ring triangulation.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "orvalinth_brep/delaunay/cdt.hpp"
#include "orvalinth_brep/delaunay/trimmed.hpp"

#ifdef ORVALINTH_HAVE_CGAL
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#endif

namespace {

using orvalinth::math::Vec2;
using orvalinth_brep::delaunay::Cdt;

// The standard fixes the output of std::mt19937_64, and no library distribution is used here, so a
// given n and seed yield the same points on every platform. That lets two benchmarks in this file
// work on identical input simply by passing the same seed.
std::vector<Vec2> random_points(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Vec2> pts(n);
  for (auto& p : pts) {
    // Dropping 11 of the 64 random bits leaves 53, which a double holds exactly; scaling by 2^-53
    // then gives a value from 0 up to 1 - 2^-53, never 1 itself.
    p.x = static_cast<double>(rng() >> 11) * 0x1p-53;
    p.y = static_cast<double>(rng() >> 11) * 0x1p-53;
  }
  return pts;
}

// Uniform random points inserted together (spatially sorted inside insert_all).
void BM_InsertRandomPoints(benchmark::State& state) {
  const auto pts = random_points(static_cast<std::size_t>(state.range(0)), 1);
  std::size_t faces = 0;
  for (auto _ : state) {
    // A new triangulation is built in each iteration, so its construction and destruction are
    // timed along with the insertion; reusing one would insert points that are already there.
    Cdt cdt;
    auto ids = cdt.insert_all(pts);
    faces = cdt.inner_face_count();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["triangles"] = static_cast<double>(faces);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertRandomPoints)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

#ifdef ORVALINTH_HAVE_CGAL
// The same points through CGAL's Delaunay triangulation (its range insertion sorts them along a
// Hilbert curve first, with exact predicates as ours).
void BM_CgalInsertRandomPoints(benchmark::State& state) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  const auto pts = random_points(static_cast<std::size_t>(state.range(0)), 1);
  std::vector<Kernel::Point_2> points;
  points.reserve(pts.size());
  // The conversion to CGAL's point type happens before the timed loop, so only the triangulation
  // itself is compared.
  for (const Vec2& p : pts) points.emplace_back(p.x, p.y);
  std::size_t faces = 0;
  for (auto _ : state) {
    CGAL::Delaunay_triangulation_2<Kernel> dt;
    dt.insert(points.begin(), points.end());
    // CGAL counts finite faces here, leaving out those that touch its infinite vertex.
    faces = dt.number_of_faces();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["triangles"] = static_cast<double>(faces);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CgalInsertRandomPoints)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
#endif

// The same points one call at a time in their random order (jump-and-walk point location).
void BM_InsertRandomPointsOneByOne(benchmark::State& state) {
  // Seed 2 draws a different set from the bulk runs' seed 1, though spread over the same unit
  // square.
  const auto pts = random_points(static_cast<std::size_t>(state.range(0)), 2);
  for (auto _ : state) {
    Cdt cdt;
    for (const Vec2& p : pts) benchmark::DoNotOptimize(cdt.insert(p));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertRandomPointsOneByOne)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A grid: every square's four corners are cocircular, so the exact in-circle path runs often.
void BM_InsertGrid(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  std::vector<Vec2> pts;
  for (int j = 0; j < side; ++j) {
    // Multiples of 0.5 are exact in a double, so the corners of a square are cocircular without
    // rounding error. A side of 1000 gives 1,000,000 points with coordinates from 0 to 499.5.
    for (int i = 0; i < side; ++i) pts.push_back({i * 0.5, j * 0.5});
  }
  for (auto _ : state) {
    Cdt cdt;
    auto ids = cdt.insert_all(pts);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pts.size()));
}
BENCHMARK(BM_InsertGrid)->Arg(1000)->Unit(benchmark::kMillisecond);

// A wavy outer ring and a row of circular holes with 100,000 ring segments in all, plus
// scattered interior stations, through the trimmed-ring triangulation.
void BM_TriangulateRingWithHoles(benchmark::State& state) {
  const std::size_t segments = static_cast<std::size_t>(state.range(0));
  const std::size_t holes = 20;
  // For 100,000 segments the outer ring gets 50,000 and each of the 20 holes 2,500. Both are
  // integer divisions, so an argument that is not a multiple of 40 loses a few segments.
  const std::size_t outer_n = segments / 2, hole_n = segments / 2 / holes;
  std::vector<Vec2> pts;
  std::vector<std::vector<std::uint32_t>> rings(1);
  for (std::size_t i = 0; i < outer_n; ++i) {
    const double t = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(outer_n);
    // The radius swings between 97 and 103 in 40 waves. Since i stops short of outer_n, the start
    // point is not repeated at the end of the ring.
    const double r = 100.0 + 3.0 * std::sin(40 * t);
    // The index is taken before the push, so it names the point about to be added.
    rings[0].push_back(static_cast<std::uint32_t>(pts.size()));
    pts.push_back({r * std::cos(t), r * std::sin(t)});
  }
  for (std::size_t h = 0; h < holes; ++h) {
    // The holes form 5 columns (x from -60 to 60) and 4 rows (y from -45 to 45). Centres are 30
    // apart and radii are 10, so holes never touch; the farthest reaches 75 + 10 = 85 from the
    // origin, inside the outer ring's minimum of 97. Changing the hole count or radius must keep
    // both margins.
    const Vec2 centre{-60.0 + 30.0 * static_cast<double>(h % 5), -45.0 + 30.0 * static_cast<double>(h / 5)};
    rings.emplace_back();
    for (std::size_t i = 0; i < hole_n; ++i) {
      const double t = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(hole_n);
      rings.back().push_back(static_cast<std::uint32_t>(pts.size()));
      pts.push_back({centre.x + 10.0 * std::cos(t), centre.y + 10.0 * std::sin(t)});
    }
  }
  // These 25,000 points belong to no ring. They fill a square from -90 to 90, so some fall inside
  // holes, and near the square's corners, about 127 from the origin, some can fall beyond the
  // outer ring.
  for (const Vec2& p : random_points(segments / 4, 3)) pts.push_back({p.x * 180 - 90, p.y * 180 - 90});
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto tris = orvalinth_brep::delaunay::triangulate_trimmed(pts, rings);
    triangles = tris.size();
    benchmark::DoNotOptimize(tris.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["points"] = static_cast<double>(pts.size());
}
BENCHMARK(BM_TriangulateRingWithHoles)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
