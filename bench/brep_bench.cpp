// Whole-body services of the trimmed B-rep body: topology analysis (manifold counts), display
// edges and size on a body of about 10,000 faces, and the completion of edges for writing.

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;

// The unit cube with each side cut into n x n planar quad faces (6 n^2 faces), edges shared by
// id with stored three-point polylines and exact lines, as a STEP reader would build it.
TrimmedBrep subdivided_cube(int n) {
  TrimmedBrep b;
  b.oriented = true;
  std::map<std::array<int, 3>, int> vertex_ids;
  std::vector<Vec3> vertices;
  auto vertex = [&](std::array<int, 3> q) {
    auto [it, fresh] = vertex_ids.try_emplace(q, static_cast<int>(vertices.size()));
    if (fresh) vertices.push_back({q[0] / double(n), q[1] / double(n), q[2] / double(n)});
    return it->second;
  };
  std::map<std::pair<int, int>, std::uint64_t> edges;
  // Corners of the six sides, counter-clockwise seen from outside (as lattice corners).
  const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  auto corner = [&](int c) { return std::array<int, 3>{(c & 1) * n, ((c >> 1) & 1) * n, ((c >> 2) & 1) * n}; };
  for (const auto& side : sides) {
    auto c0 = corner(side[0]), c1 = corner(side[1]), c3 = corner(side[3]);
    auto at = [&](int i, int j) {
      std::array<int, 3> q;
      for (int k = 0; k < 3; ++k) q[k] = c0[k] + i * (c1[k] - c0[k]) / n + j * (c3[k] - c0[k]) / n;
      return vertex(q);
    };
    Vec3 x = (vertices[at(1, 0)] - vertices[at(0, 0)]) * double(n);
    Vec3 y = (vertices[at(0, 1)] - vertices[at(0, 0)]) * double(n);
    b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{vertices[at(0, 0)], x, y, x.cross(y)}}));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        std::array<int, 4> quad{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
        TrimmedLoop loop{{}, orvalinth_brep::solid::LoopKind::outer};
        for (int k = 0; k < 4; ++k) {
          int a = quad[k], c = quad[(k + 1) % 4];
          std::pair<int, int> key{std::min(a, c), std::max(a, c)};
          auto [it, fresh] = edges.try_emplace(key, b.edge_points.size());
          if (fresh) {
            const Vec3& p = vertices[key.first];
            const Vec3& q = vertices[key.second];
            b.edge_points.push_back({p, (p + q) * 0.5, q});
            b.edge_curves.push_back(geo::Curve(geo::Line{p, q}));
          }
          LoopTrim t;
          t.edge = it->second;
          t.points = it->second;
          t.curve = it->second;
          t.against_edge = a > c;
          loop.trims.push_back(b.trims.size());
          b.trims.push_back(t);
        }
        b.faces.push_back(TrimmedFace{b.surfaces.size() - 1, {b.loops.size()}, false});
        b.loops.push_back(loop);
      }
  }
  return b;
}

const TrimmedBrep& cube() {
  static const TrimmedBrep* body = new TrimmedBrep(subdivided_cube(41));  // 10,086 faces
  return *body;
}

void BM_ManifoldCounts(benchmark::State& state) {
  const TrimmedBrep& b = cube();
  // A closed sphere-like shell: V - E + F = 2, no defects.
  auto c = b.manifold();
  if (c.face_count != 10086 || c.edge_count != 20172 || c.vertex_count != 10088 || !c.is_closed_solid()) {
    state.SkipWithError("wrong manifold counts");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(b.manifold());
  state.counters["faces"] = static_cast<double>(b.faces.size());
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(b.faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ManifoldCounts)->Unit(benchmark::kMillisecond);

void BM_DisplayEdges(benchmark::State& state) {
  const TrimmedBrep& b = cube();
  for (auto _ : state) benchmark::DoNotOptimize(b.edge_beziers(1e-4));
  state.counters["faces"] = static_cast<double>(b.faces.size());
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(b.faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DisplayEdges)->Unit(benchmark::kMillisecond);

void BM_Extent(benchmark::State& state) {
  const TrimmedBrep& b = cube();
  for (auto _ : state) benchmark::DoNotOptimize(b.extent());
}
BENCHMARK(BM_Extent)->Unit(benchmark::kMillisecond);

// Size of a body whose curved faces each have a surface of their own, as exact readers build
// them: the surface samples must not cost a pass over all faces per surface.
void BM_ExtentOneSurfacePerFace(benchmark::State& state) {
  TrimmedBrep b;
  b.edge_points.push_back({{0, 0, 0}, {1, 1, 1}});
  const auto n = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; i < n; ++i) {
    geo::Frame frame;
    frame.origin = {double(i % 100), double(i / 100), 0};
    b.surfaces.push_back(geo::Surface(geo::Sphere{frame, 0.25}));
    b.faces.push_back(TrimmedFace{i, {}, false});
  }
  for (auto _ : state) benchmark::DoNotOptimize(b.extent());
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExtentOneSurfacePerFace)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Edge completion of a disc whose circle is known only as a pcurve and whose exact start vertex
// lies off the lifted circle, at a tolerance far below the disc's size: the fit of the lift keeps
// failing near the moved end, so the lift is refined by many rounds of midpoint insertion.
void BM_CompleteSnappedLift(benchmark::State& state) {
  constexpr double two_pi = 6.283185307179586;
  TrimmedBrep b;
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{}}));
  b.pcurves.push_back(geo::Curve(geo::Circle{1.0, {0, two_pi}, geo::Frame{}}));
  LoopTrim t;
  t.pcurve = 0;
  t.t1 = two_pi;
  t.edge = 0;
  b.trims.push_back(t);
  b.loops.push_back(TrimmedLoop{{0}, orvalinth_brep::solid::LoopKind::outer});
  b.faces.push_back(TrimmedFace{0, {0}, false});
  b.trim_ends[0] = {Vec3{5, 5, 5}, Vec3{1, 0, 0}};
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_brep::space_edges::complete(b, 1e-9));
}
BENCHMARK(BM_CompleteSnappedLift)->Unit(benchmark::kMillisecond);

}  // namespace
