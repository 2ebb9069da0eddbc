// The booleans beside OpenCASCADE's bcut / bfuse (DRAW 7.6, best of 3 on this machine, tolerance
// 1e-3 on both sides): a box less a cylinder through it (3.5 ms), a block less a thin slot, and a
// ring of 50 cylinders r 5 h 40 round a circle of radius 30 joined one by one (2.1 to 2.7 s; the
// union holds 73526.167). bench/boolean_cases_tool.cpp sets the whole case table beside DRAW.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont::boolean::BooleanOp;
namespace primitive = orvalinth_dravelmont::primitive;

TrimmedBrep moved(const primitive::Built& built, const Vec3& by) {
  return *orvalinth_dravelmont::transform::translate(*built, by);
}

// A box with its lowest corner at `corner`.
TrimmedBrep block(double dx, double dy, double dz, const Vec3& corner) {
  return moved(primitive::cuboid(dx, dy, dz), corner + Vec3{dx / 2, dy / 2, dz / 2});
}

void run(benchmark::State& state, const TrimmedBrep& a, const TrimmedBrep& b, BooleanOp op, double tolerance) {
  for (auto _ : state) {
    auto got = orvalinth_dravelmont::boolean::combine_with(a, b, op, nullptr, tolerance);
    if (!got) state.SkipWithError(got.error().message().c_str());
    benchmark::DoNotOptimize(got);
  }
}

void BM_BoxCutCylinder(benchmark::State& state) {
  run(state, block(100, 100, 50, {0, 0, 0}), moved(primitive::cylinder(20, 70), {50, 50, -10}), BooleanOp::cut, 1e-3);
}
BENCHMARK(BM_BoxCutCylinder)->Unit(benchmark::kMillisecond);

void BM_BlockCutSlot(benchmark::State& state) {
  run(state, block(100, 50, 20, {0, 0, 0}), block(0.01, 30, 22, {49.995, 10, -1}), BooleanOp::cut, 1e-4);
}
BENCHMARK(BM_BlockCutSlot)->Unit(benchmark::kMillisecond);

// The ring of cylinders, each joined to the union of those before it.
void BM_CylinderRingJoin(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TrimmedBrep ring;
    for (int k = 0; k < count; ++k) {
      const double a = 2 * std::numbers::pi * k / count;
      TrimmedBrep rod = moved(primitive::cylinder(5, 40), {30 * std::cos(a), 30 * std::sin(a), 0});
      if (k == 0) {
        ring = std::move(rod);
        continue;
      }
      auto joined = orvalinth_dravelmont::boolean::combine_with(ring, rod, BooleanOp::join, nullptr, 1e-3);
      if (!joined) {
        state.SkipWithError(joined.error().message().c_str());
        break;
      }
      ring = std::move(*joined);
    }
    benchmark::DoNotOptimize(ring);
    const auto mesh = orvalinth_dravelmont::closure::welded_for_closure(ring.mesh_faces(1e-3, 0).mesh);
    state.counters["volume"] = mesh.signed_volume();
    state.counters["open_edges"] = static_cast<double>(mesh.unpaired_edge_count());
  }
}
BENCHMARK(BM_CylinderRingJoin)->Arg(5)->Arg(50)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
