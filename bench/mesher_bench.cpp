// The body mesher on one core: a generated body of 800 faces (boxes, closed cylinders and
// spheres side by side, each with its own edges) meshed at quality 0.5 and 1.

#include <benchmark/benchmark.h>

#include <vector>

#include "../crates/orvalinth-brep/tests/brep_fixtures.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"

namespace {

using namespace brep_fixtures;
namespace tb = orvalinth_brep::trimmed_brep;

TrimmedBrep body_of_800_faces() {
  TrimmedBrep body;
  for (int k = 0; k < 100; ++k) append(body, box(1.0));            // 600 faces
  for (int k = 0; k < 50; ++k) append(body, cylinder(1.0, 2.0, false));  // 150 faces
  for (int k = 0; k < 50; ++k) append(body, sphere(1.5));          // 50 faces
  return body;
}

void mesh_800_faces(benchmark::State& state) {
  const TrimmedBrep body = body_of_800_faces();
  const float quality = static_cast<float>(state.range(0)) / 10;
  const double tol = orvalinth_brep::trimmed::curvature_tolerance(quality, 3.0);
  const double ceiling = orvalinth_brep::trimmed::edge_ceiling(quality, 3.0);
  std::size_t triangles = 0;
  for (auto _ : state) {
    const tb::FaceMesh m = tb::mesh_faces_reporting_uv(body, false, 3, tol, ceiling);
    triangles = m.mesh.indices.size() / 3;
    benchmark::DoNotOptimize(m.mesh.indices.data());
  }
  state.counters["faces"] = static_cast<double>(body.faces.size());
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(mesh_800_faces)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
