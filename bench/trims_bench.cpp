// Face rings of a many-face body whose edges are known only by stored polylines: every loop of
// every face sampled into its face's parameter space, sharing edge points between neighbouring
// faces (fix, lock or refuse), as the mesher's face loop does it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "../crates/orvalinth-brep/tests/brep_fixtures.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trim_rings.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::math::Transform;
using orvalinth_brep::solid::FixedEdgePoints;
using orvalinth_brep::solid::Provenance;
using orvalinth_brep::solid::ring_shared_from;
using orvalinth_brep::solid::RingSettings;
using orvalinth_brep::solid::StraightChords;
using orvalinth_brep::solid::Trim;
using orvalinth_brep::trimmed_brep::body_trims;
using orvalinth_brep::trimmed_brep::EdgeReadings;
using orvalinth_brep::trimmed_brep::PolicyPatch;

// `other` appended to `body` with every index and edge id moved past the body's own.
void append(TrimmedBrep& body, const TrimmedBrep& other, std::uint64_t edge_offset) {
  const Index surfaces = body.surfaces.size(), pcurves = body.pcurves.size(), points = body.edge_points.size(),
              curves = body.edge_curves.size(), trims = body.trims.size(), loops = body.loops.size();
  body.surfaces.insert(body.surfaces.end(), other.surfaces.begin(), other.surfaces.end());
  body.pcurves.insert(body.pcurves.end(), other.pcurves.begin(), other.pcurves.end());
  body.edge_points.insert(body.edge_points.end(), other.edge_points.begin(), other.edge_points.end());
  body.edge_curves.insert(body.edge_curves.end(), other.edge_curves.begin(), other.edge_curves.end());
  for (LoopTrim t : other.trims) {
    if (t.pcurve) *t.pcurve += pcurves;
    if (t.points) *t.points += points;
    if (t.curve) *t.curve += curves;
    if (t.edge) *t.edge += edge_offset;
    body.trims.push_back(t);
  }
  for (TrimmedLoop l : other.loops) {
    for (Index& t : l.trims) t += trims;
    body.loops.push_back(l);
  }
  for (TrimmedFace f : other.faces) {
    if (f.surface) *f.surface += surfaces;
    for (Index& l : f.loops) l += loops;
    body.faces.push_back(f);
  }
}

// n closed cylinders (3 n faces) on a grid, edges given only by stored polylines.
TrimmedBrep cylinders(int n) {
  TrimmedBrep body;
  body.oriented = true;
  TrimmedBrep one = cylinder(1.0, 2.0);
  for (auto& t : one.trims) t.pcurve.reset();
  int side = static_cast<int>(std::ceil(std::sqrt(n)));
  for (int i = 0; i < n; ++i) {
    auto moved = one.transformed(Transform::translation({3.0 * (i % side), 3.0 * (i / side), 0}));
    append(body, *moved, 3 * static_cast<std::uint64_t>(i));
  }
  return body;
}

void rings_of_every_face(const TrimmedBrep& body) {
  EdgeReadings readings;
  auto trims = body_trims(body, readings);
  double tol = std::fmax(body.extent() / 217, 1e-9);
  FixedEdgePoints fixed;
  StraightChords chords;
  for (const auto& face : trims.faces) {
    PolicyPatch patch(std::nullopt, *face.surface, false);
    Provenance provenance;
    for (const auto& loop : face.loops) {
      std::vector<const Trim*> refs;
      for (const auto& t : loop.trims) refs.push_back(&t);
      auto ring = ring_shared_from(refs, patch, fixed, std::nullopt, RingSettings{tol, 0}, chords, provenance);
      benchmark::DoNotOptimize(ring);
    }
  }
}

void BM_RingsOfCylinders(benchmark::State& state) {
  TrimmedBrep body = cylinders(static_cast<int>(state.range(0)));
  for (auto _ : state) rings_of_every_face(body);
  state.counters["faces"] = static_cast<double>(body.faces.size());
}
BENCHMARK(BM_RingsOfCylinders)->Arg(270)->Unit(benchmark::kMillisecond);

// A box polyhedron cut into planar quads: 6 n^2 faces with straight shared edges.
void BM_RingsOfPlanarFaces(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<Vec3> v;
  std::vector<std::vector<int>> faces;
  // The six sides of a cube, each an n x n grid of quads, with vertices shared along seams.
  std::map<std::array<int, 3>, int> ids;
  auto vertex = [&](std::array<int, 3> q) {
    auto [at, fresh] = ids.try_emplace(q, static_cast<int>(v.size()));
    if (fresh) v.push_back({double(q[0]) / n, double(q[1]) / n, double(q[2]) / n});
    return at->second;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          auto at = [&](int a, int b) {
            std::array<int, 3> q{};
            q[axis] = side * n;
            q[(axis + 1) % 3] = a;
            q[(axis + 2) % 3] = b;
            return vertex(q);
          };
          std::vector<int> f{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
          if (side == 0) std::reverse(f.begin(), f.end());
          faces.push_back(f);
        }
  PolyOptions options;
  options.pcurves = false;
  TrimmedBrep body = polyhedron(v, faces, options);
  for (auto _ : state) rings_of_every_face(body);
  state.counters["faces"] = static_cast<double>(body.faces.size());
}
BENCHMARK(BM_RingsOfPlanarFaces)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
