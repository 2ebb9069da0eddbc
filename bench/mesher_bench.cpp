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

// Appends `part` to `body`, its indices and edge ids shifted past body's (placed where it is).
void append(TrimmedBrep& body, TrimmedBrep part) {
  const Index pc = body.pcurves.size(), ep = body.edge_points.size(), ec = body.edge_curves.size(),
              sf = body.surfaces.size(), tr = body.trims.size(), lp = body.loops.size();
  std::uint64_t ids = 0;
  for (const auto& t : body.trims) ids = std::max<std::uint64_t>(ids, t.edge.value_or(0) + 1);
  for (auto& t : part.trims) {
    if (t.pcurve) *t.pcurve += pc;
    if (t.points) *t.points += ep;
    if (t.curve) *t.curve += ec;
    if (t.edge) *t.edge += ids;
  }
  for (auto& l : part.loops)
    for (auto& t : l.trims) t += tr;
  for (auto& f : part.faces) {
    if (f.surface) *f.surface += sf;
    for (auto& l : f.loops) l += lp;
  }
  const auto move_into = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  move_into(body.pcurves, part.pcurves);
  move_into(body.edge_points, part.edge_points);
  move_into(body.edge_curves, part.edge_curves);
  move_into(body.surfaces, part.surfaces);
  move_into(body.trims, part.trims);
  move_into(body.loops, part.loops);
  move_into(body.faces, part.faces);
  body.oriented = true;
}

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
