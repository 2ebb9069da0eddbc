// Fillets and chamfers of the kernel, to set beside OpenCASCADE's blend and chamf timed in DRAW
// (best of 3 on a quiet machine: one cube edge 1.3 ms, the cube's corner 2.8 ms, all twelve edges
// 9.2 ms, the cylinder's top rim 0.6 ms, the 100 top mouths of a 100 x 100 x 10 plate with 10 x 10
// holes 173 ms; all twelve edges chamfered 8.5 ms). The edge table is built inside each call, as
// the object layer's fillet does.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
namespace fl = orvalinth_dravelmont::fillet;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

Index line_between(const TrimmedBrep& body, const orvalinth::math::Vec3& a, const orvalinth::math::Vec3& b) {
  const auto rows = fl::edges(body);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* l = std::get_if<geo::Line>(&rows[i].curve))
      if ((l->start.distance(a) < 1e-6 && l->end.distance(b) < 1e-6) || (l->start.distance(b) < 1e-6 && l->end.distance(a) < 1e-6))
        return i;
  return 0;
}

std::vector<Index> circles_at(const TrimmedBrep& body, double z) {
  std::vector<Index> out;
  const auto rows = fl::edges(body);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* c = std::get_if<geo::Circle>(&rows[i].curve))
      if (std::fabs(c->frame.origin.z - z) < 1e-9) out.push_back(i);
  return out;
}

void run(benchmark::State& state, const TrimmedBrep& body, const std::vector<Index>& edges, fl::BlendKind kind,
         double size) {
  for (auto _ : state) {
    auto made = fl::blend(body, edges, kind, size);
    if (!made) state.SkipWithError(made.error().message().c_str());
    benchmark::DoNotOptimize(made);
  }
}

const TrimmedBrep& cube() {
  static const TrimmedBrep body = orvalinth_dravelmont::primitive::cuboid(10, 10, 10).value();
  return body;
}

void BM_FilletCubeEdge(benchmark::State& state) {
  run(state, cube(), {line_between(cube(), {-5, -5, 5}, {5, -5, 5})}, fl::BlendKind::fillet, 2);
}
void BM_FilletCubeCorner(benchmark::State& state) {
  run(state, cube(),
      {line_between(cube(), {-5, -5, 5}, {5, -5, 5}), line_between(cube(), {-5, -5, 5}, {-5, 5, 5}),
       line_between(cube(), {-5, -5, 5}, {-5, -5, -5})},
      fl::BlendKind::fillet, 2);
}
void BM_FilletCubeTwelve(benchmark::State& state) {
  run(state, cube(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, fl::BlendKind::fillet, 2);
}
void BM_ChamferCubeTwelve(benchmark::State& state) {
  run(state, cube(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, fl::BlendKind::chamfer, 2);
}
void BM_FilletCylinderRim(benchmark::State& state) {
  static const TrimmedBrep body = orvalinth_dravelmont::primitive::cylinder(10, 10).value();
  run(state, body, circles_at(body, 10), fl::BlendKind::fillet, 2);
}
void BM_FilletHundredMouths(benchmark::State& state) {
  using orvalinth_dravelmont::profile::Arc;
  using orvalinth_dravelmont::profile::Profile;
  Profile p = Profile::rect(100, 100);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const double cx = -45 + 10 * i, cy = -45 + 10 * j;
      // Each hole one full arc: one wall per hole, 206 faces once rounded, as in OpenCASCADE.
      p = Profile::with_hole(p, Profile{{Arc{{cx + 3, cy}, {cx, cy}, false}}, {}, {cx + 3, cy}});
    }
  const TrimmedBrep plate = orvalinth_dravelmont::extrude::extrude(p, geo::Frame{}, 10).value();
  run(state, plate, circles_at(plate, 10), fl::BlendKind::fillet, 0.5);
}

BENCHMARK(BM_FilletCubeEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilletCubeCorner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilletCubeTwelve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChamferCubeTwelve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilletCylinderRim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilletHundredMouths)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
