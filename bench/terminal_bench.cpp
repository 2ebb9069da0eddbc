// Viewer plug-in: rendering and encoding a frame of a 1,000,000-triangle scene at 800 x 450.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "encode.hpp"
#include "raster.hpp"
#include "scene.hpp"

namespace {

using namespace orvalinth_terminal;

// A torus of ring x tube quads, two triangles each.
std::unique_ptr<Scene> torus(int ring, int tube) {
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  // The cast comes first so that the product is computed in std::size_t, not int.
  positions.reserve(static_cast<std::size_t>(ring) * tube * 3);
  for (int i = 0; i < ring; ++i) {
    for (int j = 0; j < tube; ++j) {
      // u runs round the ring (radius 2.0) and v round the tube (radius 0.7). Neither reaches the
      // full turn, so no vertex is stored twice at the seams.
      const double u = 6.283185307179586 * i / ring, v = 6.283185307179586 * j / tube;
      positions.push_back(static_cast<float>((2.0 + 0.7 * std::cos(v)) * std::cos(u)));
      positions.push_back(static_cast<float>((2.0 + 0.7 * std::cos(v)) * std::sin(u)));
      positions.push_back(static_cast<float>(0.7 * std::sin(v)));
    }
  }
  for (int i = 0; i < ring; ++i) {
    for (int j = 0; j < tube; ++j) {
      // Vertex (a, b) is stored at a * tube + b, and the remainders close both seams: with 1000 x
      // 500, at(999 + 1, 499 + 1) is vertex 0.
      const auto at = [&](int a, int b) { return static_cast<std::uint32_t>((a % ring) * tube + b % tube); };
      // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and wind the same way.
      indices.insert(indices.end(),
                     {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  auto scene = std::make_unique<Scene>();
  scene->add_mesh(positions, nullptr, 0, indices, nullptr, Rgb{200, 140, 60});
  return scene;
}

// Built on the first call and deliberately never freed, so the benchmarks share one scene. Each
// fetches it before its timing loop, which keeps the build out of the figures.
const Scene& big_scene() {
  static const Scene* scene = torus(1000, 500).release();  // 1,000,000 triangles
  return *scene;
}

Camera full_camera() {
  Camera c;
  c.azimuth = -50;
  c.elevation = 28;
  c.edges = true;
  return c;
}

// A full-quality frame of the interactive view, rasterised and encoded as sixel.
void BM_FullFrameSixel(benchmark::State& state) {
  const Scene& scene = big_scene();
  const auto workers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const Frame frame = render(scene, full_camera(), 800, 450, workers);
    benchmark::DoNotOptimize(sixel::encode(frame, false));
  }
  state.SetLabel(workers == 0 ? "all workers" : "1 worker");
}
// Wall-clock time is used because CPU time is by default that of the main thread alone and would
// miss work done on other threads.
BENCHMARK(BM_FullFrameSixel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame through the kitty route (zlib level 1 and base64).
void BM_FullFrameKitty(benchmark::State& state) {
  const Scene& scene = big_scene();
  const auto workers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const Frame frame = render(scene, full_camera(), 800, 450, workers);
    benchmark::DoNotOptimize(kitty::encode(frame, true));
  }
  state.SetLabel(workers == 0 ? "all workers" : "1 worker");
}
BENCHMARK(BM_FullFrameKitty)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A preview while moving: half resolution and the simplified scene (built once, before timing).
void BM_PreviewFrameSixel(benchmark::State& state) {
  const Scene& scene = big_scene();
  const auto workers = static_cast<std::size_t>(state.range(0));
  Camera c = full_camera();
  c.pixel_factor = 2;
  c.moving = true;
  // This frame is thrown away. It uses the same camera, size and worker count as the loop, so what
  // it prepares fits the timed frames.
  render(scene, c, 800, 450, workers);
  for (auto _ : state) {
    const Frame frame = render(scene, c, 800, 450, workers);
    benchmark::DoNotOptimize(sixel::encode(frame, false));
  }
  state.SetLabel(workers == 0 ? "all workers" : "1 worker");
}
BENCHMARK(BM_PreviewFrameSixel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rasterising alone, without encoding.
void BM_RenderOnly(benchmark::State& state) {
  const Scene& scene = big_scene();
  const auto workers = static_cast<std::size_t>(state.range(0));
  // Same camera and size as the full-frame benchmarks, so the difference from them at equal worker
  // counts is roughly the cost of encoding.
  for (auto _ : state) benchmark::DoNotOptimize(render(scene, full_camera(), 800, 450, workers));
  state.SetLabel(workers == 0 ? "all workers" : "1 worker");
}
BENCHMARK(BM_RenderOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the simplified copy of the scene by vertex clustering.
void BM_Cluster(benchmark::State& state) {
  const Scene& scene = big_scene();
  // The torus is 2 * (2.0 + 0.7) = 5.4 wide, so a cell is 1/256 of its width, about 0.021.
  const float cell = 5.4f / 256.0f;
  std::size_t kept = 0;
  for (auto _ : state) {
    auto copy = cluster(scene, cell);
    // An empty result means there is no simplified copy, and the full triangle count is reported
    // instead.
    kept = copy ? copy->triangles.size() : scene.triangles.size();
    benchmark::DoNotOptimize(copy);
  }
  state.counters["triangles_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_Cluster)->Unit(benchmark::kMillisecond);

}  // namespace
