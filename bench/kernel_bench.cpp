// The kernel's topology builder: building and merging a body of many faces. A grid of n x n
// patches whose sides are each cut into four chords tagged with one shared exact line, the way
// kernel operations sample their boundaries; finishing joins every side's chords into one edge.

#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_dravelmont::CurveSlots;
using orvalinth_dravelmont::Index;
using orvalinth_dravelmont::Topology;

constexpr int cuts = 4;

// Builds the grid; with `merge` it is finished through edge merging, else its chords are kept.
orvalinth_brep::TrimmedBrep grid(int n, bool merge) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  // One line per grid side, shared by the two patches beside it.
  std::map<std::pair<std::pair<int, int>, std::pair<int, int>>, Index> sides;
  auto side = [&](std::pair<int, int> a, std::pair<int, int> b) {
    auto key = a < b ? std::pair{a, b} : std::pair{b, a};
    auto [it, fresh] = sides.try_emplace(key, 0);
    if (fresh)
      it->second = t.intern_curve(geo::Curve(geo::Line{{double(key.first.first), double(key.first.second), 0},
                                                       {double(key.second.first), double(key.second.second), 0}}));
    return it->second;
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const std::pair<int, int> corners[4] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      std::vector<Vec3> points;
      CurveSlots slots;
      for (int s = 0; s < 4; ++s) {
        auto a = corners[s], b = corners[(s + 1) % 4];
        Index line = side(a, b);
        for (int k = 0; k < cuts; ++k) {
          double f = double(k) / cuts;
          points.push_back({a.first + f * (b.first - a.first), a.second + f * (b.second - a.second), 0});
          slots.push_back(line);
        }
      }
      geo::Frame frame{{double(i), double(j), 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      t.build_face(geo::Surface(geo::Plane{frame}), points, slots, {}, std::nullopt, false);
    }
  return merge ? std::move(t).finish() : std::move(t).finish_chords();
}

void BM_GridBuildAndMerge(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(grid(n, true));
  orvalinth_brep::TrimmedBrep b = grid(n, true);
  state.counters["faces"] = static_cast<double>(b.faces.size());
  state.counters["trims"] = static_cast<double>(b.trims.size());
}
BENCHMARK(BM_GridBuildAndMerge)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_GridBuildOnly(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(grid(n, false));
}
BENCHMARK(BM_GridBuildOnly)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Primitives(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvalinth_dravelmont::primitive::cylinder(1, 2));
    benchmark::DoNotOptimize(orvalinth_dravelmont::primitive::sphere(1));
    benchmark::DoNotOptimize(orvalinth_dravelmont::primitive::torus(3, 1));
  }
}
BENCHMARK(BM_Primitives)->Unit(benchmark::kMicrosecond);

}  // namespace
