// The kernel object layer: unnamed placements into one assembly, and the snapshot written from it.
#include <benchmark/benchmark.h>

#include "cube_rows.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont_abi/assembly.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace {

using orvalinth_dravelmont_abi::Solid;
using orvalinth_dravelmont_abi::assembly::Assembly;

constexpr double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

Solid box() {
  return std::move(*orvalinth_dravelmont_abi::solid::built(orvalinth_dravelmont::primitive::cuboid(1, 1, 1), "cuboid"));
}

// 20,000 placements of one unnamed solid: names "part" to "part 20000".
void BM_UnnamedPlacements(benchmark::State& state) {
  const Solid s = box();
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto a = *Assembly::make("A");
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(a.place(s, identity, 12, std::nullopt));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_UnnamedPlacements)->Arg(20000)->Unit(benchmark::kMillisecond);

// The snapshot of those placements: one part instanced 20,000 times.
void BM_SnapshotOfPlacements(benchmark::State& state) {
  const Solid s = box();
  auto a = *Assembly::make("A");
  for (int i = 0; i < state.range(0); ++i) (void)a.place(s, identity, 12, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(a.snapshot());
}
BENCHMARK(BM_SnapshotOfPlacements)->Arg(20000)->Unit(benchmark::kMillisecond);

// Colour propagation onto a result of about 1,000 faces from two operands of about 1,000 faces
// each; the result's faces lie on the second operand, so every sample searches both.
void BM_InheritColours(benchmark::State& state) {
  const int cubes = 167;
  const Solid a = Solid::over(orvalinth_dravelmont_abi::Body::make(cube_rows::row_of_cubes(cubes, 2.0, 0.0)));
  const Solid b_plain = Solid::over(orvalinth_dravelmont_abi::Body::make(cube_rows::row_of_cubes(cubes, 2.0, 0.5)));
  const Solid b = *orvalinth_dravelmont_abi::colour::coloured(b_plain, std::nullopt, {1, 0, 0});
  const Solid* operands[] = {&a, &b};
  for (auto _ : state) {
    Solid result = Solid::over(b.brep);
    benchmark::DoNotOptimize(orvalinth_dravelmont_abi::colour::inherit(std::move(result), operands));
  }
  state.counters["faces"] = static_cast<double>(b.face_count());
}
BENCHMARK(BM_InheritColours)->Unit(benchmark::kMillisecond);

}  // namespace
