// The build alone of the sweeps, beside OpenCASCADE's time for the same solids (measured in DRAW
// on this machine's kind: prism of the 37 glyph shapes of "The quick brown fox jumps over the
// lazy dog" 90 ms; revol of a 1000-gon 31 ms; thrusections of 10 circles 5.4 ms; pipe along 100
// lines and quarter arcs 19 ms; a 20-turn coil 72 ms). The target is at most 1.5 times those.
// bench/sweep_peer.tcl times OpenCASCADE's revol and pipe of the same two solids beside these.
// Also the taper of a loop of 10000 Beziers, whose offset's crossing search once took 3e10 edge
// tests a scan.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orvalinth_dravelmont/along.hpp"
#include "orvalinth_dravelmont/coil.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/loft.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/revolve.hpp"
#include "orvalinth_dravelmont/text.hpp"

namespace {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_dravelmont::profile::Profile;
constexpr double pi = std::numbers::pi;

void prism_of_text(benchmark::State& state) {
  const auto text = Profile::text("The quick brown fox jumps over the lazy dog", {});
  const std::vector<Profile> shapes = text ? *text : std::vector<Profile>{};
  std::size_t faces = 0;
  for (auto _ : state) {
    faces = 0;
    for (const Profile& g : shapes) {
      const auto body = orvalinth_dravelmont::extrude::extrude(g, Frame{}, 1);
      if (body) faces += body->faces.size();
    }
    benchmark::DoNotOptimize(faces);
  }
  state.counters["shapes"] = double(shapes.size());
  state.counters["faces"] = double(faces);
}
BENCHMARK(prism_of_text)->Unit(benchmark::kMillisecond);

void revolve_1000_gon(benchmark::State& state) {
  std::vector<Vec2> points;
  for (int i = 0; i < 1000; ++i) {
    const double a = 2 * pi * i / 1000;
    points.push_back({5 + std::cos(a), std::sin(a)});
  }
  const Profile gon = Profile::polygon(points);
  for (auto _ : state) {
    auto body = orvalinth_dravelmont::revolve::revolve(gon, {0, 0, 0, 0, 1, 0}, 2 * pi);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(revolve_1000_gon)->Unit(benchmark::kMillisecond);

void loft_through_10_circles(benchmark::State& state) {
  std::vector<std::pair<Profile, Frame>> sections;
  for (int k = 0; k < 10; ++k)
    sections.push_back({Profile::circle(1 + 0.5 * std::sin(k)), Frame{{0, 0, double(k)}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  for (auto _ : state) {
    auto body = orvalinth_dravelmont::loft::loft_through(sections, true);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(loft_through_10_circles)->Unit(benchmark::kMillisecond);

// 100 pieces: straight pieces of length 2 joined by quarter arcs of radius 1, turning left and
// right in turn in the xy plane.
// Much of this build's time (and of the 1000-gon's) on a shared machine can be page faults: each
// build allocates some tens of megabytes of records (the pipe 29 MB, peaking at 6.4 MB; the
// 1000-gon 35 MB, peaking at 19 MB) and the C library may hand them back to the system on
// freeing, so that the next build faults them in afresh; how much it hands back changes from run
// to run. Run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=536870912:glibc.malloc.mmap_threshold=536870912
// to see the build alone (OpenCASCADE's own allocator keeps its memory between builds).
void pipe_along_100_pieces(benchmark::State& state) {
  namespace al = orvalinth_dravelmont::along;
  al::Path path{{}, {0, 0, 0}};
  Vec3 at{0, 0, 0}, heading{1, 0, 0};
  for (int i = 0; i < 50; ++i) {
    at = at + heading * 2;
    path.pieces.push_back(al::Line{at});
    const double turn = i % 2 == 0 ? 1 : -1;
    const Vec3 side = Vec3{0, 0, turn}.cross(heading);
    const Vec3 centre = at + side;
    path.pieces.push_back(al::Arc{centre, {0, 0, turn}, pi / 2});
    at = centre + heading;
    heading = side;
  }
  for (auto _ : state) {
    auto body = al::pipe(path, 0.3, 0);
    if (!body) state.SkipWithError(body.error().message().c_str());
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(pipe_along_100_pieces)->Unit(benchmark::kMillisecond);

void coil_of_20_turns(benchmark::State& state) {
  Profile section;
  section.start = {6, 0};
  section.segments = {orvalinth_dravelmont::profile::Arc{{4, 0}, {5, 0}, true},
                      orvalinth_dravelmont::profile::Arc{{6, 0}, {5, 0}, true}};
  for (auto _ : state) {
    auto body = orvalinth_dravelmont::coil::coil(section, {0, 0, 0}, {0, 0, 1}, 4, 20);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(coil_of_20_turns)->Unit(benchmark::kMillisecond);

// A circle of 10000 Bezier pieces (its samples 240000 points), tapered inward.
void taper_of_10000_beziers(benchmark::State& state) {
  const int n = 10000;
  const double step = 2 * pi / n, k = 4.0 / 3 * std::tan(step / 4);
  Profile loop;
  loop.start = {10, 0};
  for (int i = 0; i < n; ++i) {
    const double a0 = i * step, a1 = (i + 1) * step;
    const Vec2 p0{10 * std::cos(a0), 10 * std::sin(a0)};
    const Vec2 p1 = i + 1 == n ? Vec2{10, 0} : Vec2{10 * std::cos(a1), 10 * std::sin(a1)};
    const Vec2 t0{-std::sin(a0), std::cos(a0)}, t1{-std::sin(a1), std::cos(a1)};
    loop.segments.push_back(orvalinth_dravelmont::profile::Bezier{p0 + t0 * (10 * k), p1 - t1 * (10 * k), p1});
  }
  for (auto _ : state) {
    auto offset = orvalinth_dravelmont::extrude::offset_walk(-0.5, loop, true);
    if (!offset) state.SkipWithError(offset.error().message().c_str());
    benchmark::DoNotOptimize(offset);
  }
}
BENCHMARK(taper_of_10000_beziers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
