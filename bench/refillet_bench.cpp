// Merging flush faces and taking rounds back, beside OpenCASCADE (best of 3 on this machine):
// unifysamedom of 100 fused cubes 5.2 ms; removefeatures of a cube's ball corner 25 ms, of one
// mouth band of a plate with a hundred rounded holes 209 ms, of a cylinder's rounded rim 7.7 ms.
// The dense square (10,000 points per side straightened to its corners) has no peer figure: it
// shows that straightening grows with the points, not with their cube.

#include <benchmark/benchmark.h>

#include <variant>

#include "../crates/orvalinth-dravelmont/tests/take_back_fixtures.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/refillet.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
namespace fillet = orvalinth_dravelmont::fillet;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

template <class Kind>
Index first_face_on(const TrimmedBrep& body) {
  for (Index f = 0; f < body.faces.size(); ++f)
    if (body.faces[f].surface && std::holds_alternative<Kind>(*body.surfaces[*body.faces[f].surface])) return f;
  return 0;
}

void BM_MergeFlushHundredCubes(benchmark::State& state) {
  const TrimmedBrep row = take_back_fixtures::cube_row(100);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::flush::merge_flush(row));
}
BENCHMARK(BM_MergeFlushHundredCubes)->Unit(benchmark::kMillisecond);

void BM_MergeFlushDenseSquare(benchmark::State& state) {
  const TrimmedBrep dense = take_back_fixtures::dense_square(10000);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::flush::merge_flush(dense));
}
BENCHMARK(BM_MergeFlushDenseSquare)->Unit(benchmark::kMillisecond);

void BM_MergeFlushTenThousandTiles(benchmark::State& state) {
  const TrimmedBrep tiles = take_back_fixtures::square_tiles(100);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::flush::merge_flush(tiles));
}
BENCHMARK(BM_MergeFlushTenThousandTiles)->Unit(benchmark::kMillisecond);

// The cube's corner where its top edges at y = -5 and x = -5 meet the vertical edge at x = y = -5,
// rounded r 2 (a ball and three bands).
TrimmedBrep ball_corner() {
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  const auto rows = fillet::edges(cube);
  std::vector<Index> chosen;
  for (Index r = 0; r < rows.size(); ++r)
    if (const auto* line = std::get_if<geo::Line>(&rows[r].curve)) {
      const auto m = (line->start + line->end) / 2;
      const bool top_front = m.y < -4.9 && m.z > 4.9, top_left = m.x < -4.9 && m.z > 4.9;
      const bool upright = m.x < -4.9 && m.y < -4.9;
      if (top_front || top_left || upright) chosen.push_back(r);
    }
  return *fillet::blend(cube, chosen, fillet::BlendKind::fillet, 2);
}

void BM_UnfilletBallCorner(benchmark::State& state) {
  const TrimmedBrep corner = ball_corner();
  const Index ball = first_face_on<geo::Sphere>(corner);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::refillet::unfillet(corner, ball));
}
BENCHMARK(BM_UnfilletBallCorner)->Unit(benchmark::kMillisecond);

void BM_RefilletBallCorner(benchmark::State& state) {
  const TrimmedBrep corner = ball_corner();
  const Index ball = first_face_on<geo::Sphere>(corner);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::refillet::refillet(corner, ball, 1));
}
BENCHMARK(BM_RefilletBallCorner)->Unit(benchmark::kMillisecond);

void BM_UnfilletPlateMouth(benchmark::State& state) {
  const TrimmedBrep plate = take_back_fixtures::holed_plate();
  const Index band = first_face_on<geo::Torus>(plate);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::refillet::unfillet(plate, band));
}
BENCHMARK(BM_UnfilletPlateMouth)->Unit(benchmark::kMillisecond);

void BM_UnfilletRim(benchmark::State& state) {
  const TrimmedBrep cylinder = *orvalinth_dravelmont::primitive::cylinder(10, 10);
  const auto rows = fillet::edges(cylinder);
  std::vector<Index> rim;
  for (Index r = 0; r < rows.size(); ++r)
    if (const auto* c = std::get_if<geo::Circle>(&rows[r].curve); c && c->frame.origin.z > 5) rim.push_back(r);
  const TrimmedBrep rounded = *fillet::blend(cylinder, rim, fillet::BlendKind::fillet, 2);
  const Index band = first_face_on<geo::Torus>(rounded);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_dravelmont::refillet::unfillet(rounded, band));
}
BENCHMARK(BM_UnfilletRim)->Unit(benchmark::kMillisecond);

}  // namespace
