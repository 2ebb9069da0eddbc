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

// Appends `part` to `body`, moved by `offset`, its indices and edge ids shifted past body's.
void append(TrimmedBrep& body, const TrimmedBrep& part, Vec3 offset) {
  auto moved = part.transformed(orvalinth::math::Transform::translation(offset));
  TrimmedBrep p = std::move(*moved);
  const Index pc = body.pcurves.size(), ep = body.edge_points.size(), ec = body.edge_curves.size(),
              sf = body.surfaces.size(), tr = body.trims.size(), lp = body.loops.size();
  std::uint64_t ids = 0;
  for (const auto& t : body.trims) ids = std::max<std::uint64_t>(ids, t.edge.value_or(0) + 1);
  for (auto& t : p.trims) {
    if (t.pcurve) *t.pcurve += pc;
    if (t.points) *t.points += ep;
    if (t.curve) *t.curve += ec;
    if (t.edge) *t.edge += ids;
  }
  for (auto& l : p.loops) {
    for (auto& t : l.trims) t += tr;
  }
  for (auto& f : p.faces) {
    if (f.surface) *f.surface += sf;
    for (auto& l : f.loops) l += lp;
  }
  auto move_into = [](auto& to, auto& from) { to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end())); };
  move_into(body.pcurves, p.pcurves);
  move_into(body.edge_points, p.edge_points);
  move_into(body.edge_curves, p.edge_curves);
  move_into(body.surfaces, p.surfaces);
  move_into(body.trims, p.trims);
  move_into(body.loops, p.loops);
  move_into(body.faces, p.faces);
  body.oriented = true;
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
