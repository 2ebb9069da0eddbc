// FEM surface meshing on one core (run it under taskset -c N): the solids of real corpus files (read through the C interface)
// meshed with a largest element size of 1/20 of each body's extent and the default tolerance, a
// one-million-triangle soup welded into a FEM mesh, and the MSH text of a FEM mesh.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../crates/orvalinth-brep/tests/brep_fixtures.hpp"
#include "orvalinth.h"
#include "orvalinth_brep/fem.hpp"
#include "orvalinth_msh/fem_msh.hpp"

namespace {

namespace fem = orvalinth_brep::fem;

// The bodies of a corpus file, each with one more reference, released by the destructor.
struct Bodies {
  OrvalinthScene* scene = nullptr;
  std::vector<const orvalinth_brep::TrimmedBrep*> list;

  explicit Bodies(const char* file) {
    const std::string path = std::string(ORVALINTH_CORPUS_DIR) + "/" + file;
    scene = orvalinth_open(path.c_str(), nullptr);
    if (scene == nullptr) return;
    for (std::uint32_t node = 0; node < orvalinth_node_count(scene); ++node)
      if (const void* body = orvalinth_node_brep(scene, node))
        list.push_back(static_cast<const orvalinth_brep::TrimmedBrep*>(body));
  }
  ~Bodies() {
    for (const auto* body : list) orvalinth_brep_release(body);
    orvalinth_close(scene);
  }
};

void fem_corpus(benchmark::State& state, const char* file) {
  const Bodies bodies(file);
  if (bodies.list.empty()) {
    state.SkipWithError("no bodies");
    return;
  }
  std::size_t nodes = 0, triangles = 0;
  for (auto _ : state) {
    nodes = triangles = 0;
    for (const auto* body : bodies.list) {
      auto m = fem::fem_mesh(*body, fem::Transform{}, {0.01, body->extent() / 20});
      if (!m) continue;
      nodes += m->nodes.size();
      triangles += m->triangles.size();
      benchmark::DoNotOptimize(m->closed);
    }
  }
  state.counters["bodies"] = static_cast<double>(bodies.list.size());
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}
// The body mesher's FEM entry alone on the same bodies: what the weld and topology stage add.
void fem_raw_corpus(benchmark::State& state, const char* file) {
  const Bodies bodies(file);
  if (bodies.list.empty()) {
    state.SkipWithError("no bodies");
    return;
  }
  for (auto _ : state)
    for (const auto* body : bodies.list) {
      auto raw = body->fem_raw(0.01, body->extent() / 20);
      benchmark::DoNotOptimize(raw.mesh.indices.data());
    }
}
BENCHMARK_CAPTURE(fem_raw_corpus, screw_size_2_1, "step/screw.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fem_raw_corpus, bottle, "brep/bottle.brep")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(fem_corpus, screw_size_2_1, "step/screw.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fem_corpus, countersunk_screw, "step/M6-1x12-countersunk-screw.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fem_corpus, pm4_assembly, "step/trj6_pm4-ec-203.stp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fem_corpus, bottle, "brep/bottle.brep")->Unit(benchmark::kMillisecond);

// A UV sphere of about a million triangles as a soup: three corners per triangle.
orvalinth::mesh::Mesh sphere_soup() { return brep_fixtures::sphere_soup(500, 1000); }

void fem_of_soup(benchmark::State& state) {
  const auto soup = sphere_soup();
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto m = fem::fem_mesh_of_mesh(soup, fem::Transform{});
    nodes = m ? m->nodes.size() : 0;
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(soup.indices.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(fem_of_soup)->Unit(benchmark::kMillisecond);

void fem_msh_text(benchmark::State& state) {
  const auto m = fem::fem_mesh_of_mesh(sphere_soup(), fem::Transform{});
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = orvalinth_msh::to_string_fem(*m);
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(fem_msh_text)->Unit(benchmark::kMillisecond);

}  // namespace
