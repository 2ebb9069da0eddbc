// Mesh booleans and convex hulls on tessellated spheres, the shapes OpenSCAD models are made of.
// OpenSCAD's own figures for the same shapes come from scripts/csg-peer-timing.sh.

#include <benchmark/benchmark.h>

#include "orvalinth_csg/bsp.hpp"
#include "orvalinth_csg/hull.hpp"
#include "orvalinth_csg/primitive.hpp"

namespace {

using namespace orvalinth_csg;

// difference() { sphere(10, $fn=N); translate([5, 0, 0]) sphere(10, $fn=N); }
void sphere_difference(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const orvalinth::mesh::Mesh a = primitive::sphere({0, 0, 0}, n, 10), b = primitive::sphere({5, 0, 0}, n, 10);
  for (auto _ : state) {
    auto result = bsp::to_mesh(bsp::combine(bsp::from_mesh(a), bsp::from_mesh(b), bsp::BooleanOp::difference));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(sphere_difference)->Arg(100)->Unit(benchmark::kMillisecond);

// hull() { sphere(10, $fn=N); translate([15, 0, 0]) sphere(10, $fn=N); }
void sphere_hull(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::vector<orvalinth::math::Vec3> points = primitive::sphere({0, 0, 0}, n, 10).positions;
  const auto second = primitive::sphere({15, 0, 0}, n, 10).positions;
  points.insert(points.end(), second.begin(), second.end());
  for (auto _ : state) benchmark::DoNotOptimize(hull::hull(points));
}
BENCHMARK(sphere_hull)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
