// Derived products of a model: GPU packing of faces, collision fits and convex hulls of
// million-triangle meshes, and SVG drawings of many curves.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "orvalinth/collision.hpp"
#include "orvalinth/gpu_pack.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_svg/svg.hpp"

#ifdef ORVALINTH_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>
#endif

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
namespace geo = orvalinth::nurbs::geometry;
constexpr double pi = std::numbers::pi;

// A closed UV sphere with shared vertices, radius pushed in and out by `bump` at random: about
// 2 * stacks * slices triangles.
Mesh sphere(std::uint32_t stacks, std::uint32_t slices, double bump) {
  // Vertices are laid out as the north pole at index 0, then stacks - 1 rings of slices points
  // each, then the south pole last; the index arithmetic below relies on this order. At least 2
  // stacks are needed for a ring to exist. The poles keep radius 1 whatever the bump.
  Mesh m;
  // The fixed seed makes repeated calls with the same arguments build the same mesh.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> factor(1 - bump, 1 + bump);
  m.positions.push_back({0, 0, 1});
  for (std::uint32_t i = 1; i < stacks; ++i) {
    const double theta = pi * i / stacks;
    for (std::uint32_t j = 0; j < slices; ++j) {
      const double phi = 2 * pi * j / slices;
      m.positions.push_back(Vec3{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)} *
                            factor(random));
    }
  }
  m.positions.push_back({0, 0, -1});
  // Rings count from 1, and j wraps round so that the last slice reuses the first column's
  // vertices instead of leaving a seam. With 1000 slices, ring(2, 1000) and ring(2, 0) are both
  // 1001.
  const auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * slices + j % slices; };
  const auto south = static_cast<std::uint32_t>(m.positions.size() - 1);
  for (std::uint32_t j = 0; j < slices; ++j) {
    // The two caps, like the quads below, wind counterclockwise seen from outside, which is why
    // the south triangle takes j + 1 before j.
    m.push_triangle(0, ring(1, j), ring(1, j + 1));
    m.push_triangle(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
    // Each step joins ring i to ring i + 1, so it stops before the last ring. With the caps this
    // makes 2 * slices * (stacks - 1) triangles: 998,000 for 500 stacks and 1000 slices.
    for (std::uint32_t i = 1; i + 1 < stacks; ++i) {
      m.push_triangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      m.push_triangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  return m;
}

// About 1M triangles: a sphere fit, and an irregular mesh that goes to the hull.
void BM_CollisionFitSphere(benchmark::State& state) {
  const Mesh mesh = sphere(500, 1000, 0);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth::collision::fit(mesh, 0));
  state.counters["triangles"] = double(mesh.indices.size() / 3);
}
BENCHMARK(BM_CollisionFitSphere)->Unit(benchmark::kMillisecond);

void BM_CollisionFitHull(benchmark::State& state) {
  // A bump of 0.3 scatters the radii between 0.7 and 1.3, so the mesh has many dents and is far
  // from any sphere.
  const Mesh mesh = sphere(500, 1000, 0.3);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth::collision::fit(mesh, 0));
  state.counters["triangles"] = double(mesh.indices.size() / 3);
}
BENCHMARK(BM_CollisionFitHull)->Unit(benchmark::kMillisecond);

// Every point on the hull: the exact hull of a point set on a sphere.
std::vector<Vec3> derived_sphere_points(std::int64_t count) {
  // Three independent normal draws have no preferred direction, so normalizing them spreads the
  // points evenly over the sphere, without the crowding at the poles that uniform angles would
  // give. The standard leaves the algorithm of std::normal_distribution open, so the points may
  // differ between standard libraries, but not between two calls in one build.
  std::mt19937 random(3);
  std::normal_distribution<double> normal;
  std::vector<Vec3> points;
  for (std::int64_t i = 0; i < count; ++i) {
    points.push_back(Vec3{normal(random), normal(random), normal(random)}.normalized_or({0, 0, 1}));
  }
  return points;
}

void BM_HullOfSpherePoints(benchmark::State& state) {
  const std::vector<Vec3> points = derived_sphere_points(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth::collision::hull::build(points));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HullOfSpherePoints)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

#ifdef ORVALINTH_HAVE_CGAL
// The same points through CGAL's quickhull (convex_hull_3 into a surface mesh), the peer of the
// hull above; run alternated with it: --benchmark_enable_random_interleaving.
void BM_HullOfSpherePointsCgal(benchmark::State& state) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  // Generating the points with the same function and count gives CGAL exactly the input of the
  // benchmark above.
  const std::vector<Vec3> ours = derived_sphere_points(state.range(0));
  std::vector<Kernel::Point_3> points;
  points.reserve(ours.size());
  for (const Vec3& p : ours) points.emplace_back(p.x, p.y, p.z);
  std::size_t faces = 0;
  for (auto _ : state) {
    CGAL::Surface_mesh<Kernel::Point_3> hull;
    CGAL::convex_hull_3(points.begin(), points.end(), hull);
    // By Euler's formula, a hull with all n points as corners and only triangles has 2n - 4 faces,
    // 19,996 for 10,000 points, which gives a figure to check this counter against.
    faces = hull.number_of_faces();
    benchmark::DoNotOptimize(faces);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["faces"] = double(faces);
}
BENCHMARK(BM_HullOfSpherePointsCgal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

// 1,000 faces of mixed kinds with trims and shared edges.
void BM_GpuPack(benchmark::State& state) {
  std::vector<orvalinth::gpu_surface::GpuSurface> faces;
  for (int i = 0; i < 1000; ++i) {
    orvalinth::gpu_surface::GpuSurface f;
    geo::Frame frame;
    frame.origin = {double(i), 0, 0};
    // The remainder deals the four surface kinds out in turn, 250 of each, so that no kind sits in
    // one long run.
    switch (i % 4) {
      case 0: f.surface = geo::Surface{geo::Plane{frame}}; break;
      case 1: f.surface = geo::Surface{geo::Cylinder{frame, 2}}; break;
      case 2:
        f.surface = geo::Surface{geo::Extrusion{geo::Curve{geo::Circle{3, {0, 2 * pi}, frame}}, {0, 0, 5}}};
        break;
      default:
        f.surface = geo::Surface{geo::Revolution{geo::Curve{geo::Circle{1, {0, pi}, frame}}, frame.origin,
                                                 {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false}};
    }
    // The trim outline is a unit circle of 64 points, pi / 32 apart. It stops at k = 63, as k = 64
    // would repeat the first point, and it just fills the uv_box set below.
    for (int k = 0; k < 64; ++k) f.outer.push_back({std::cos(k * pi / 32), std::sin(k * pi / 32)});
    // Face i carries the numbers i and i + 1, so neighbours have one in common: face 0 has 0 and
    // 1, face 1 has 1 and 2.
    f.edge_runs = {{std::uint64_t(i), 0, 0, 33}, {std::uint64_t(i + 1), 0, 32, 33}};
    f.uv_box = {-1, -1, 1, 1};
    f.tolerance = 1e-3;
    faces.push_back(f);
  }
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth::gpu_pack::flat(faces));
  // The 1000 must match the number of faces built above, or the reported rate is wrong.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GpuPack)->Unit(benchmark::kMillisecond);

// 10,000 circles and lines in perspective and orthographic views.
void BM_SvgText(benchmark::State& state) {
  orvalinth_svg::Svg svg;
  orvalinth_svg::View view;
  view.fov = double(state.range(0));
  svg.view = view;
  // The group is held by reference, so the curves added to it below end up in the drawing that is
  // timed.
  auto& g = svg.group("g", {});
  for (int i = 0; i < 5000; ++i) {
    // Centres lie on a grid of 100 columns and 50 rows, one unit apart: i = 4999 lands at (99,
    // 49). Circles of radius 0.4 therefore stay clear of each other. Each centre also gets a unit
    // line at right angles to its circle, which brings the 5000 steps to 10,000 curves.
    const Vec3 c{double(i % 100), double(i / 100), 0};
    g.add_beziers(orvalinth::bezier::arc_to_beziers(c, {1, 0, 0}, {0, 1, 0}, 0.4, 0.4, 0, 2 * pi));
    g.add_beziers({orvalinth::bezier::RationalBezier::line(c, c + Vec3{0, 0, 1})});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Only the writing of the text is timed; the curves are built once, before the loop.
    const std::string text = svg.text();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SvgText)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
