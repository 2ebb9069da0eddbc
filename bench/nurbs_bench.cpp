// NURBS evaluation, Bezier decomposition and fitting throughput.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/fit.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth/polyline.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

// Times curve and surface evaluation, splitting into Bezier pieces, nearest-parameter search,
// fitting, flattening and simplifying. The NURBS inputs come from generators with fixed seeds, so
// a rerun measures the same shapes, and the other inputs come from plain formulas. Inputs are
// built before the timed loop, and results go to DoNotOptimize so the compiler cannot drop the
// work. The random helpers rest on this function, which divides a 32-bit draw by 2^32 and so gives
// values from 0 up to but not including 1.
double unit(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }

// Repeats each end knot degree + 1 times and spaces the inner knots evenly, giving count + degree
// + 1 knots. Degree 3 with 6 control points has 2 inner knots: 0, 0, 0, 0, 1/3, 2/3, 1, 1, 1, 1.
// The count must exceed the degree, because the unsigned subtraction for the inner knots would
// otherwise wrap to a huge number.
std::vector<double> uniform_clamped(std::size_t degree, std::size_t count) {
  std::vector<double> knots(degree + 1, 0.0);
  const std::size_t inner = count - degree - 1;
  for (std::size_t i = 1; i <= inner; ++i) knots.push_back(static_cast<double>(i) / static_cast<double>(inner + 1));
  knots.insert(knots.end(), degree + 1, 1.0);
  return knots;
}

NurbsCurve make_curve(std::size_t degree, std::size_t count) {
  std::mt19937 rng(42);
  std::vector<Vec3> points;
  std::vector<double> weights;
  for (std::size_t i = 0; i < count; ++i) {
    // The braces fix the order of the draws, y before z, so the seed gives the same points
    // whatever the compiler.
    points.push_back({static_cast<double>(i), unit(rng) * 4 - 2, unit(rng) * 4 - 2});
    // Weights lie in [0.5, 1.5): they stay positive, and they vary so that the curve is truly
    // rational.
    weights.push_back(0.5 + unit(rng));
  }
  return NurbsCurve::make(degree, points, weights, uniform_clamped(degree, count));
}

// Builds a square net, row by row with the second index running fastest. Both directions share a
// degree and a count, so one knot vector serves for both.
NurbsSurface make_surface(std::size_t degree, std::size_t count) {
  std::mt19937 rng(7);
  std::vector<Vec3> points;
  std::vector<double> weights;
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < count; ++j) {
      points.push_back({static_cast<double>(i), static_cast<double>(j), unit(rng) * 2});
      weights.push_back(0.5 + unit(rng));
    }
  auto knots = uniform_clamped(degree, count);
  return NurbsSurface::make(degree, degree, count, count, points, weights, knots, knots);
}

// Points per iteration: 1000 parameters spread over the domain.
void BM_CurvePoint(benchmark::State& state) {
  const NurbsCurve c = make_curve(static_cast<std::size_t>(state.range(0)), 64);
  for (auto _ : state) {
    Vec3 sum;
    // Dividing by 999.0 makes the 1000 parameters include both ends, 0 and 1, and keeps the
    // division in floating point.
    for (int i = 0; i < 1000; ++i) sum += c.point(i / 999.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
// The argument is the degree. With 64 control points, degree 13 still leaves 50 inner knots, hence
// 51 spans.
BENCHMARK(BM_CurvePoint)->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Arg(8)->Arg(13);

void BM_SurfacePoint(benchmark::State& state) {
  const NurbsSurface s = make_surface(static_cast<std::size_t>(state.range(0)), 16);
  for (auto _ : state) {
    Vec3 sum;
    // The 32 x 32 grid, borders included, gives the 1024 items counted below; change them
    // together.
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j) sum += s.point(i / 31.0, j / 31.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SurfacePoint)->Arg(1)->Arg(2)->Arg(3);

// A rational surface of degrees pu x pv with 12 spans each way, its heights and weights drawn from
// `rng`.
NurbsSurface cad_degree_surface(std::size_t pu, std::size_t pv, std::mt19937& rng) {
  // The degree plus 12 control points leaves 11 inner knots, hence 12 spans, whatever the degree.
  // Degree 13 takes 25 control points.
  const std::size_t nu = pu + 12, nv = pv + 12;
  std::vector<Vec3> points;
  std::vector<double> weights;
  for (std::size_t i = 0; i < nu; ++i)
    for (std::size_t j = 0; j < nv; ++j) {
      points.push_back({static_cast<double>(i), static_cast<double>(j), unit(rng) * 2});
      weights.push_back(0.5 + unit(rng));
    }
  return NurbsSurface::make(pu, pv, nu, nv, points, weights, uniform_clamped(pu, nu), uniform_clamped(pv, nv));
}

// Surfaces of the degrees exported CAD parts carry (a thread's 13 x 1 helix, 2 x 8 and 7 x 8
// blends), 12 spans each way. Order 0 evaluates as the mesher's station lists ask: each new
// parameter at 7 fixed cross parameters; order 1 takes every parameter pair afresh (as searches do).
void BM_SurfacePointCadDegrees(benchmark::State& state) {
  const auto pu = static_cast<std::size_t>(state.range(0)), pv = static_cast<std::size_t>(state.range(1));
  const bool scattered = state.range(2) != 0;
  std::mt19937 rng(11);
  // The surface takes its draws before any parameter does, so both orders of a degree pair run on
  // the same surface.
  const NurbsSurface s = cad_degree_surface(pu, pv, rng);
  std::vector<std::pair<double, double>> params;
  // Gives 147 x 7 = 1029 pairs. In order 0, u holds still for seven calls in a row while v steps
  // from 0 to 1.
  for (int i = 0; i < 147; ++i)
    for (int j = 0; j < 7; ++j)
      params.emplace_back(scattered ? unit(rng) : i / 146.0, scattered ? unit(rng) : j / 6.0);
  for (auto _ : state) {
    Vec3 sum;
    for (const auto& [u, v] : params) sum += s.point(u, v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(params.size()));
}
BENCHMARK(BM_SurfacePointCadDegrees)
    ->Args({13, 1, 0})
    ->Args({13, 1, 1})
    ->Args({2, 8, 0})
    ->Args({2, 8, 1})
    ->Args({7, 8, 0})
    ->Args({7, 8, 1});

// Points with their first derivatives on the same surfaces, as a Newton search asks for them:
// order 0 walks a few steps inside one span pair at a time, order 1 takes every pair afresh.
void BM_SurfaceDerivativesCadDegrees(benchmark::State& state) {
  const auto pu = static_cast<std::size_t>(state.range(0)), pv = static_cast<std::size_t>(state.range(1));
  const bool scattered = state.range(2) != 0;
  std::mt19937 rng(13);
  const NurbsSurface s = cad_degree_surface(pu, pv, rng);
  std::vector<std::pair<double, double>> params;
  for (int i = 0; i < 200; ++i) {
    const double u = unit(rng), v = unit(rng);
    // Five steps from each of 200 starts make 1000 pairs. The last step is 4e-4 from its start,
    // small beside a span width of 1/12.
    for (int step = 0; step < 5; ++step)
      params.emplace_back(scattered ? unit(rng) : u + step * 1e-4, scattered ? unit(rng) : v - step * 1e-4);
  }
  for (auto _ : state) {
    Vec3 sum;
    for (const auto& [u, v] : params)
      if (const auto d = s.point_derivatives(u, v)) sum += (*d)[0] + (*d)[1] + (*d)[2];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(params.size()));
}
BENCHMARK(BM_SurfaceDerivativesCadDegrees)
    ->Args({2, 8, 0})
    ->Args({2, 8, 1})
    ->Args({2, 11, 0})
    ->Args({7, 8, 0})
    ->Args({7, 8, 1});

void BM_SurfaceNormal(benchmark::State& state) {
  const NurbsSurface s = make_surface(3, 16);
  for (auto _ : state) {
    Vec3 sum;
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j) sum += s.normal(i / 31.0, j / 31.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SurfaceNormal);

// Items: Bezier pieces produced.
void BM_CurveBeziers(benchmark::State& state) {
  const NurbsCurve c = make_curve(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  // Adds up over all iterations, so the total is reported as it stands, not multiplied by the
  // iteration count.
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto out = c.beziers();
    pieces += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(pieces));
}
BENCHMARK(BM_CurveBeziers)->Args({3, 64})->Args({3, 1024})->Args({2, 1024});

// Argument: the degree (exported edge splines run to 8, 11 or 13).
void BM_CurveNearestParameter(benchmark::State& state) {
  const NurbsCurve c = make_curve(static_cast<std::size_t>(state.range(0)), 64);
  // The query is the same in every iteration. Control points run from x = 0 to 63 with y and z
  // within [-2, 2), so it lies amid the net, about a third of the way along.
  for (auto _ : state) benchmark::DoNotOptimize(c.nearest_parameter({20.3, 1, 0.5}));
}
BENCHMARK(BM_CurveNearestParameter)->Arg(3)->Arg(8)->Arg(11);

// Items: input points.
void BM_FitPoints(benchmark::State& state) {
  std::vector<Vec3> points;
  // The points climb a helix of radius 10, turning 0.01 radians and rising 0.01 per point. 1000
  // points make about 1.6 turns, 100000 about 159.
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    double a = static_cast<double>(i) * 0.01;
    points.push_back({std::cos(a) * 10, std::sin(a) * 10, a});
  }
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth::nurbs::fit::fit_points(points, 0.5235987755982988));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FitPoints)->Arg(1000)->Arg(100000);

// Items: output points.
void BM_BezierFlatten(benchmark::State& state) {
  // Only the first piece is kept, and it is made outside the loop, so the timing covers flattening
  // alone.
  const auto arc = orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 100, 100, 0, 1.5)[0];
  std::size_t points = 0;
  for (auto _ : state) {
    auto out = arc.flatten(1e-4);
    points += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(points));
}
BENCHMARK(BM_BezierFlatten);

void BM_Simplify(benchmark::State& state) {
  std::vector<Vec3> points;
  // Points lie about 0.01 apart on a flat circle of radius 10. 100000 of them span 100 radians, so
  // the path retraces the circle nearly 16 times.
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    double a = static_cast<double>(i) * 1e-3;
    points.push_back({std::cos(a) * 10, std::sin(a) * 10, 0});
  }
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth::flatten::simplify(points, 1e-3));
  // Items here are input points, so the rate does not depend on how many points survive.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Simplify)->Arg(100000);

}  // namespace
