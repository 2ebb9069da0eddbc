// Face rings of a whole generated body of 800 curved and planar faces on one core: closed
// cylinders (a band between two circles and two discs), cones from a circle to their apex and
// hemispheres (a rim and its cap), each with stored edge points, exact edge curves and
// parameter curves.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../crates/orvalinth-brep/tests/ring_bodies.hpp"
#include "orvalinth_brep/rings_in_space.hpp"

namespace {

using namespace ring_bodies;
namespace tb = orvalinth_brep::trimmed_brep;

// Appends `part` to `body`, moved by `offset`.
void append(TrimmedBrep& body, const TrimmedBrep& part, Vec3 offset) {
  brep_fixtures::append(body, std::move(*part.transformed(orvalinth::math::Transform::translation(offset))));
}

TrimmedBrep assembly() {
  TrimmedBrep body;
  const geo::Surface cone(geo::Cone{geo::Frame{}, 1.0, 0.5});
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  int placed = 0;
  auto next = [&] {
    const Vec3 at{3.0 * (placed % 20), 3.0 * (placed / 20), 0};
    ++placed;
    return at;
  };
  for (int i = 0; i < 200; ++i) append(body, cylinder(1.0, 2.0), next());       // 600 faces
  for (int i = 0; i < 100; ++i) append(body, one_circle(cone, 1, 0, 0, false), next());
  for (int i = 0; i < 100; ++i) append(body, one_circle(sphere, 1, 0, 0, true), next());
  return body;
}

void FaceRingsOfBody(benchmark::State& state) {
  const TrimmedBrep body = assembly();
  // Argument 0: the ring tolerance of the whole body (extent / 217); 1: of one part (2 / 217).
  const double tolerance = state.range(0) == 0 ? body.extent() / 217 : 2.0 / 217;
  std::size_t rings = 0;
  for (auto _ : state) {
    const auto out = tb::face_rings_of_body(body, tolerance, 0);
    rings = 0;
    for (const auto& r : out) rings += r ? 1 : 0;
    benchmark::DoNotOptimize(rings);
  }
  state.counters["faces"] = static_cast<double>(body.faces.size());
  state.counters["faces_ringed"] = static_cast<double>(rings);
}
BENCHMARK(FaceRingsOfBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
