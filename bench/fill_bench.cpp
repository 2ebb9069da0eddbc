// Face fillers and polygon triangulation: the grid filler and the constrained filler on a face
// of about 100,000 stations, and ear clipping of a 2,000-vertex comb.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/fill_face.hpp"
#include "orvalinth_brep/fill_grid.hpp"
#include "orvalinth_brep/fill_polygon.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// Returns intervals + 1 values with both ends included, so even(0, 2.5, 316) gives 317 values
// about 0.0079 apart. Each value is computed from its index, so rounding does not build up along
// the row. intervals must be at least 1, since it is the divisor.
std::vector<double> even(double lo, double hi, int intervals) {
  std::vector<double> out;
  for (int i = 0; i <= intervals; ++i) out.push_back(lo + (hi - lo) * i / intervals);
  return out;
}

// A torus patch with a 317 x 317 station grid (about 100,000 stations).
struct TorusFace {
  geo::Surface surface{geo::Torus{geo::Frame{}, 3.0, 1.0}};
  // Members are initialised in declaration order, so surface must stay above patch, which is built
  // from it.
  orvalinth_brep::trimmed::SurfacePatch patch{surface};
  std::vector<double> us = even(0, 2.5, 316), vs = even(-2.5, 2.5, 316);
};

void BM_GridFiller100kStations(benchmark::State& state) {
  const TorusFace face;
  orvalinth_brep::grid::Ring ring;
  // The four loops walk the border counterclockwise in (u, v). Each side leaves out its last
  // corner because the next side starts there, giving 4 x 316 = 1264 distinct points with the
  // first not repeated at the end.
  for (std::size_t i = 0; i + 1 < face.us.size(); ++i) ring.params.push_back({face.us[i], face.vs.front()});
  for (std::size_t j = 0; j + 1 < face.vs.size(); ++j) ring.params.push_back({face.us.back(), face.vs[j]});
  for (std::size_t i = face.us.size() - 1; i > 0; --i) ring.params.push_back({face.us[i], face.vs.back()});
  for (std::size_t j = face.vs.size() - 1; j > 0; --j) ring.params.push_back({face.us.front(), face.vs[j]});
  for (auto _ : state) {
    auto fill = orvalinth_brep::grid::grid_fill_measured(face.patch, ring, {}, face.us, face.vs, 1e-3, 0);
    benchmark::DoNotOptimize(fill.mesh.indices.data());
    state.counters["triangles"] = static_cast<double>(fill.mesh.indices.size() / 3);
  }
}
BENCHMARK(BM_GridFiller100kStations)->Unit(benchmark::kMillisecond);

void BM_ConstrainedFiller100kStations(benchmark::State& state) {
  const TorusFace face;
  std::vector<Vec2> params;
  std::vector<Vec3> space;
  std::vector<std::uint32_t> ring;
  // Keeps params and space parallel, so one index names both a parameter pair and its point on the
  // surface.
  const auto add = [&](double u, double v) {
    params.push_back({u, v});
    space.push_back(face.patch.point(u, v));
    return static_cast<std::uint32_t>(params.size() - 1);
  };
  const auto& us = face.us;
  const auto& vs = face.vs;
  for (std::size_t i = 0; i + 1 < us.size(); ++i) ring.push_back(add(us[i], vs.front()));
  for (std::size_t j = 0; j + 1 < vs.size(); ++j) ring.push_back(add(us.back(), vs[j]));
  for (std::size_t i = us.size() - 1; i > 0; --i) ring.push_back(add(us[i], vs.back()));
  for (std::size_t j = vs.size() - 1; j > 0; --j) ring.push_back(add(us.front(), vs[j]));
  // Starts at 1 and stops before the last station because the border points are already stored.
  // This adds 315 x 315 = 99,225 points to the 1264 of the ring, 100,489 in all.
  for (std::size_t i = 1; i + 1 < us.size(); ++i)
    for (std::size_t j = 1; j + 1 < vs.size(); ++j) add(us[i], vs[j]);
  const orvalinth_brep::delaunay::Rect rect{us.front(), vs.front(), us.back(), vs.back()};
  for (auto _ : state) {
    auto tris = orvalinth_brep::delaunay::triangulate_face(face.patch, params, space, rect, {ring}, us, vs);
    benchmark::DoNotOptimize(tris.data());
    // Here each element is a whole triangle, whereas the grid filler's flat index list has to be
    // divided by 3.
    state.counters["triangles"] = static_cast<double>(tris.size());
  }
}
BENCHMARK(BM_ConstrainedFiller100kStations)->Unit(benchmark::kMillisecond);

// A comb of thin teeth on a bar: every ear test sees many reflex corners.
void BM_EarClippingComb(benchmark::State& state) {
  // Each tooth takes four vertices and the bar three more, so an argument of 2000 gives 500 teeth
  // and 2003 vertices.
  const int teeth = static_cast<int>(state.range(0)) / 4;
  std::vector<Vec2> ring{{0, 0}, {2.0 * teeth, 0}};
  // Teeth are added from right to left, continuing from the bar's lower right corner, so that the
  // outline stays counterclockwise and doesn't cross itself.
  for (int i = teeth - 1; i >= 0; --i) {
    ring.push_back({2.0 * i + 1.5, 1});
    ring.push_back({2.0 * i + 1.5, 10});
    ring.push_back({2.0 * i + 0.5, 10});
    ring.push_back({2.0 * i + 0.5, 1});
  }
  ring.push_back({0, 1});
  for (auto _ : state) {
    auto tris = orvalinth_brep::polygon::triangulate(ring, {});
    benchmark::DoNotOptimize(tris.data());
  }
  state.counters["vertices"] = static_cast<double>(ring.size());
}
BENCHMARK(BM_EarClippingComb)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
