// The parallel meshing run over independent nodes: one worker against all of them.
// The speed-up is the ratio of the workers:1 time to the workers:N time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth/threads.hpp"

namespace {

using orvalinth::CadDocument;
using orvalinth::Mesh;
using orvalinth::MeshGeometry;
using orvalinth::math::Vec3;

// A UV sphere of `rings` x `rings` quads around a node-dependent centre, with smooth normals:
// a few hundred microseconds of independent work per node.
Mesh sphere(std::uint64_t node, int rings) {
  Mesh m;
  const Vec3 centre{double(node % 97), double(node / 97), 0};
  for (int i = 0; i <= rings; ++i) {
    const double v = M_PI * i / rings - M_PI / 2;
    for (int j = 0; j <= rings; ++j) {
      const double u = 2 * M_PI * j / rings;
      const Vec3 d{std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
      m.push_vertex(centre + d, d, u, v);
    }
  }
  const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(i * (rings + 1) + j); };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < rings; ++j) {
      m.push_triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
      m.push_triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
    }
  }
  m.compute_smooth_normals();
  m.weld_positions(1e-9);
  return m;
}

// A small mesh after a fixed amount of arithmetic: isolates the run's own scaling from the
// allocator's.
Mesh computed(std::uint64_t node) {
  double acc = double(node);
  for (int k = 0; k < 10000; ++k) acc = std::sin(acc) * 1.5 + std::cos(acc + k);
  Mesh m;
  m.push_flat_triangle({acc, 0, 0}, {acc + 1, 0, 0}, {acc, 1, 0});
  return m;
}

template <class F>
CadDocument make_document(std::uint64_t nodes, F mesher) {
  CadDocument doc;
  std::vector<MeshGeometry::Mesher> meshers;
  for (std::uint64_t i = 0; i < nodes; ++i) {
    orvalinth::Node node;
    node.index = i;
    node.has_geometry = true;
    doc.nodes.push_back(node);
    meshers.push_back([i, mesher] { return mesher(i); });
  }
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::make(std::move(meshers), "bench"));
  return doc;
}

template <class F>
void run(benchmark::State& state, F mesher) {
  const auto workers = static_cast<std::uint64_t>(state.range(0));
  CadDocument doc = make_document(2000, mesher);
  for (auto _ : state) {
    const std::uint64_t made = orvalinth::realize_meshes_with(doc, nullptr, false, workers);
    benchmark::DoNotOptimize(made);
    state.PauseTiming();
    doc.geometry->forget_meshes();
    state.ResumeTiming();
  }
  state.counters["nodes/s"] =
      benchmark::Counter(double(doc.nodes.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Nodes that build UV spheres with smooth normals and a weld (allocation-heavy, like readers).
void BM_RealizeMeshes(benchmark::State& state) {
  run(state, [](std::uint64_t i) { return sphere(i, 24); });
}

// Nodes that mostly compute.
void BM_RealizeCompute(benchmark::State& state) { run(state, computed); }

// The same arithmetic as BM_RealizeCompute handed out by a bare counter, without a document:
// the machine's own ceiling for the speed-up.
void BM_BareWorkers(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<std::uint64_t> next{0};
    orvalinth::run_workers(workers, [&](std::size_t) {
      for (std::uint64_t i = next++; i < 2000; i = next++) benchmark::DoNotOptimize(computed(i));
    });
  }
}

void worker_counts(benchmark::internal::Benchmark* b) {
  const auto all = static_cast<long>(std::max<std::size_t>(orvalinth::available_parallelism(), 1));
  for (long w = 1; w < all; w *= 2) b->Arg(w);
  b->Arg(all);
}

BENCHMARK(BM_RealizeMeshes)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealizeCompute)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWorkers)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
