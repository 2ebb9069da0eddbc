// The kernel's C interface as a host calls it: primitives made and freed, transforms, meshes of a
// cuboid and of a sphere (r 1 at 1e-4, the figure scripts/kernel-capi-vs-peer.sh sets beside
// OpenCASCADE's psphere and incmesh), each call through the exported functions.

#include <benchmark/benchmark.h>

#include "orvalinth_dravelmont.h"

namespace {

void primitive_and_free(benchmark::State& state) {
  for (auto _ : state) {
    OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
    benchmark::DoNotOptimize(box);
    orvalinth_dravelmont_solid_free(box);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(primitive_and_free);

void translate_and_free(benchmark::State& state) {
  OrvalinthDravelmontSolid* torus = orvalinth_dravelmont_torus(3, 1);
  for (auto _ : state) {
    OrvalinthDravelmontSolid* moved = orvalinth_dravelmont_translate(torus, 1, 2, 3);
    benchmark::DoNotOptimize(moved);
    orvalinth_dravelmont_solid_free(moved);
  }
  orvalinth_dravelmont_solid_free(torus);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(translate_and_free);

// A fresh solid each round, so every round meshes.
void mesh_cuboid(benchmark::State& state) {
  for (auto _ : state) {
    OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
    OrvalinthDravelmontMesh mesh = orvalinth_dravelmont_mesh(box, 1e-3);
    benchmark::DoNotOptimize(mesh.index_count);
    orvalinth_dravelmont_solid_free(box);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mesh_cuboid);

void mesh_sphere_1e4(benchmark::State& state) {
  std::uint32_t triangles = 0;
  for (auto _ : state) {
    OrvalinthDravelmontSolid* sphere = orvalinth_dravelmont_sphere(1);
    OrvalinthDravelmontMesh mesh = orvalinth_dravelmont_mesh(sphere, 1e-4);
    triangles = mesh.index_count / 3;
    orvalinth_dravelmont_solid_free(sphere);
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(mesh_sphere_1e4)->Unit(benchmark::kMillisecond);

}  // namespace
