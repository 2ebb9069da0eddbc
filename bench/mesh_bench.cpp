// Welding and smooth normals of indexed triangle meshes of about a million triangles.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "orvalinth/mesh.hpp"

#ifdef ORVALINTH_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>

#include <vector>
#endif

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

// A UV sphere far from the origin whose seam and pole vertices are repeated, as a tessellator
// emits it before welding: about 2 * stacks * slices triangles.
Mesh uv_sphere(std::uint32_t stacks, std::uint32_t slices) {
  // Near 2e6 neighbouring doubles lie about 2.3e-10 apart, coarse for a sphere of radius 1 but
  // still far finer than the 1e-7 weld tolerance used below.
  const Vec3 centre{1e6, -2e6, 3e5};
  Mesh m;
  // Both loops include their upper bound, giving 709 x 709 = 502,681 vertices. The last column
  // repeats the first along the seam, and each pole row is one point repeated 709 times.
  for (std::uint32_t i = 0; i <= stacks; ++i) {
    double theta = std::numbers::pi * i / stacks;
    for (std::uint32_t j = 0; j <= slices; ++j) {
      double phi = 2 * std::numbers::pi * j / slices;
      // At the seam and the lower pole the sines come out near 1e-16 instead of 0; adding the
      // centre rounds that away, so repeated positions are equal bit for bit. The unit direction
      // doubles as the normal.
      Vec3 dir{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
      m.push_vertex(centre + dir, dir, 0, 0);
    }
  }
  for (std::uint32_t i = 0; i < stacks; ++i) {
    for (std::uint32_t j = 0; j < slices; ++j) {
      // A row holds slices + 1 vertices. With 708 slices, i = 1 and j = 2 give v00 = 711, v01 =
      // 712, v10 = 1420 and v11 = 1421.
      std::uint32_t v00 = i * (slices + 1) + j, v01 = v00 + 1, v10 = v00 + slices + 1, v11 = v10 + 1;
      // In the last row v10 and v11 are both the pole, so this triangle has no area; in the first
      // row the same happens to the second one. That makes 2 x 708 = 1,416 collapsed triangles.
      m.push_triangle(v00, v10, v11);
      m.push_triangle(v00, v11, v01);
    }
  }
  return m;
}

// The same sphere as a triangle soup: three vertices of its own per triangle, as STL gives it.
Mesh soup(const Mesh& indexed) {
  Mesh m;
  m.positions.reserve(indexed.indices.size());
  m.normals.reserve(indexed.indices.size());
  for (std::uint32_t index : indexed.indices) {
    // The index is taken before the position is appended, so it names the slot about to be filled.
    m.indices.push_back(static_cast<std::uint32_t>(m.positions.size()));
    m.positions.push_back(indexed.positions[index]);
    m.normals.push_back(indexed.normals[index]);
  }
  return m;
}

// 2 x 708 x 708 triangles; merging the repeats leaves 707 rings of 708 vertices and two poles,
// 500,558 in all.
constexpr std::uint32_t stacks = 708, slices = 708;  // 1,002,528 triangles before welding

// Welding rewrites the mesh in place, so each iteration needs a fresh copy of the input, made
// while the clock is paused. Welding an already welded mesh would measure something else.
void run_weld(benchmark::State& state, const Mesh& input, bool by_attributes) {
  for (auto _ : state) {
    state.PauseTiming();
    Mesh m = input;
    state.ResumeTiming();
    if (by_attributes) {
      // The closest distinct vertices, on the ring next to a pole, are about 4e-5 apart, so a
      // tolerance of 1e-7 joins only the repeated ones.
      m.weld(1e-7);
    } else {
      m.weld_positions(1e-7);
    }
    benchmark::DoNotOptimize(m.indices.data());
  }
  // Both counters describe the input, before anything is merged.
  state.counters["triangles"] = double(input.indices.size() / 3);
  state.counters["vertices"] = double(input.positions.size());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(input.positions.size()));
}

void BM_WeldPositionsSphere(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the sphere is built once.
  static const Mesh input = uv_sphere(stacks, slices);
  run_weld(state, input, false);
}
BENCHMARK(BM_WeldPositionsSphere)->Unit(benchmark::kMillisecond);

void BM_WeldAttributesSphere(benchmark::State& state) {
  static const Mesh input = uv_sphere(stacks, slices);
  run_weld(state, input, true);
}
BENCHMARK(BM_WeldAttributesSphere)->Unit(benchmark::kMillisecond);

void BM_WeldPositionsSoup(benchmark::State& state) {
  static const Mesh input = soup(uv_sphere(stacks, slices));
  run_weld(state, input, false);
}
BENCHMARK(BM_WeldPositionsSoup)->Unit(benchmark::kMillisecond);

void BM_WeldAttributesSoup(benchmark::State& state) {
  static const Mesh input = soup(uv_sphere(stacks, slices));
  run_weld(state, input, true);
}
BENCHMARK(BM_WeldAttributesSoup)->Unit(benchmark::kMillisecond);

#ifdef ORVALINTH_HAVE_MESHOPTIMIZER
// meshoptimizer's exact remap by positions alone, and the positions, normals and indices
// rebuilt from it (what the weld returns): the peer figures for the position welds above. On
// the soup both keep 500,558 vertices; the weld also drops the collapsed pole triangles.
void run_peer_remap(benchmark::State& state, const Mesh& input) {
  std::size_t kept = 0;
  for (auto _ : state) {
    std::vector<unsigned int> remap(input.positions.size());
    // Vertices merge only when the bytes of their positions are identical, with no tolerance. The
    // return value is the number of distinct vertices and sizes the two buffers below.
    kept = meshopt_generateVertexRemap(remap.data(), input.indices.data(), input.indices.size(),
                                       input.positions.data(), input.positions.size(), sizeof(Vec3));
    std::vector<Vec3> positions(kept), normals(kept);
    meshopt_remapVertexBuffer(positions.data(), input.positions.data(), input.positions.size(), sizeof(Vec3),
                              remap.data());
    meshopt_remapVertexBuffer(normals.data(), input.normals.data(), input.normals.size(), sizeof(Vec3),
                              remap.data());
    // Remapping replaces index values but keeps their number, so collapsed triangles remain in
    // this result.
    std::vector<unsigned int> indices(input.indices.size());
    meshopt_remapIndexBuffer(indices.data(), input.indices.data(), input.indices.size(), remap.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["kept"] = double(kept);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(input.positions.size()));
}

void BM_PeerRemapPositionsSoup(benchmark::State& state) {
  static const Mesh input = soup(uv_sphere(stacks, slices));
  run_peer_remap(state, input);
}
BENCHMARK(BM_PeerRemapPositionsSoup)->Unit(benchmark::kMillisecond);

// The indexed sphere: 503k vertices, most of them already unique.
void BM_PeerRemapPositionsSphere(benchmark::State& state) {
  static const Mesh input = uv_sphere(stacks, slices);
  run_peer_remap(state, input);
}
BENCHMARK(BM_PeerRemapPositionsSphere)->Unit(benchmark::kMillisecond);
#endif

void BM_SmoothNormals(benchmark::State& state) {
  static const Mesh input = [] {
    Mesh m = uv_sphere(stacks, slices);
    // Welded first, so that triangles on both sides of the seam share vertices and normals can be
    // averaged across it.
    m.weld_positions(1e-7);
    return m;
  }();
  // One working copy serves all iterations, because the method writes into the mesh and the input
  // is const.
  Mesh m = input;
  for (auto _ : state) {
    m.compute_smooth_normals();
    benchmark::DoNotOptimize(m.normals.data());
  }
  state.counters["triangles"] = double(input.indices.size() / 3);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(input.indices.size() / 3));
}
BENCHMARK(BM_SmoothNormals)->Unit(benchmark::kMillisecond);

void BM_UnpairedEdges(benchmark::State& state) {
  static const Mesh input = [] {
    Mesh m = uv_sphere(stacks, slices);
    // Without the weld the two sides of the seam would carry different vertex indices, and their
    // edges could not pair up by index.
    m.weld_positions(1e-7);
    return m;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(input.unpaired_edge_count());
  state.counters["triangles"] = double(input.indices.size() / 3);
}
BENCHMARK(BM_UnpairedEdges)->Unit(benchmark::kMillisecond);

void BM_FeatureEdgesSoup(benchmark::State& state) {
  // The soup goes in unwelded: no two triangles share an index, so neighbours can be found only
  // through their positions.
  static const Mesh input = soup(uv_sphere(stacks, slices));
  for (auto _ : state) benchmark::DoNotOptimize(input.feature_edges(0.766).size());
  state.counters["triangles"] = double(input.indices.size() / 3);
}
BENCHMARK(BM_FeatureEdgesSoup)->Unit(benchmark::kMillisecond);

}  // namespace
