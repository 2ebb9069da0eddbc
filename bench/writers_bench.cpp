// Simplification, meshlets and GLB writing of a million triangles, side by side with
// meshoptimizer where it is installed. Each simplification benchmark also reports the triangle
// count it reached and its symmetric Hausdorff distance to the input, both measured here by the
// one distance of orvalinth_lod, so quality is compared with the same ruler.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth_gltf/gltf.hpp"
#include "orvalinth_lod/lod.hpp"
#include "orvalinth_meshlet/dag.hpp"
#include "orvalinth_meshlet/meshlet.hpp"
#include "orvalinth_peers/scenes.hpp"

#ifdef ORVALINTH_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

using orvalinth::mesh::Mesh;

// 2 x 1000 x 500 = 1,000,000 triangles of a bumpy closed sphere.
const Mesh& million() {
  // The mesh is built on the first call and then shared, so the benchmarks that call this read one
  // input and must leave it unchanged. It is never deleted, which keeps it valid until the process
  // ends. The triangle count follows 2 x (first count - 1) x second count, here 2 x 500 x 1000.
  static const Mesh* mesh = new Mesh(orvalinth_peers::sphere({0, 0, 0}, 10.0, 501, 1000, 24));
  return *mesh;
}

// Packs the positions as x, y, z floats, 12 bytes per point, which is the stride handed to
// meshoptimizer below. Point order is kept, so the mesh's own indices stay valid for the packed
// array.
std::vector<float> floats_of(const Mesh& m) {
  std::vector<float> out;
  out.reserve(m.positions.size() * 3);
  for (const auto& p : m.positions) out.insert(out.end(), {float(p.x), float(p.y), float(p.z)});
  return out;
}

// The indices must refer to the points of m, because both sides of the distance are measured over
// the same positions. It is called after the timed loop, so the costly distance does not count as
// simplification time.
void report(benchmark::State& state, const Mesh& m, const std::vector<std::uint32_t>& indices) {
  state.counters["triangles"] = double(indices.size() / 3);
  state.counters["hausdorff"] = orvalinth_lod::hausdorff(m.positions, m.indices, m.positions, indices);
}

// The result is declared outside the loop so that the last pass survives for the report. The
// target is 3,000,000 / 3 / 4 = 250,000 triangles; the count really reached is what gets reported.
void simplify_quarter(benchmark::State& state) {
  const Mesh& m = million();
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    out = orvalinth_lod::simplify_locked_measured(m, m.indices.size() / 3 / 4, {}).first;
    benchmark::DoNotOptimize(out.data());
  }
  report(state, m, out);
}
// A fixed iteration count replaces the library's own search for one, which would repeat a slow
// body more often.
BENCHMARK(simplify_quarter)->Unit(benchmark::kMillisecond)->Iterations(3);

void meshlets_124_64(benchmark::State& state) {
  const Mesh& m = million();
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = orvalinth_meshlet::meshlets(m, 124, 64);
    count = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["meshlets"] = double(count);
}
BENCHMARK(meshlets_124_64)->Unit(benchmark::kMillisecond)->Iterations(3);

void glb_scene(benchmark::State& state) {
  // Sixteen parts of 62,500 triangles each, placed side by side.
  orvalinth::CadDocument doc;
  orvalinth::Node root;
  root.name = "scene";
  // The meshers start with one empty entry for the root, so that mesher i belongs to node i.
  std::vector<orvalinth::MeshGeometry::Mesher> meshers(1);
  for (std::uint64_t i = 1; i <= 16; ++i) {
    orvalinth::Node part;
    part.index = i;
    part.parent = 0;
    part.name = "part " + std::to_string(i);
    part.has_geometry = true;
    part.colours = {{float(i) / 16.0f, 0.5f, 0.25f, 1.0f}};
    // Parts lie on a grid with a pitch of 30: part 1 at (30, 0), part 4 at (0, 30), part 16 at (0,
    // 120).
    part.transform = orvalinth::math::Transform::translation({double(i % 4) * 30.0, double(i / 4) * 30.0, 0});
    root.children.push_back(i);
    doc.nodes.push_back(part);
    meshers.push_back([] { return orvalinth_peers::sphere({0, 0, 0}, 10.0, 126, 250, 8); });
  }
  // The root goes in front only once its list of children is complete, since the document holds a
  // copy. This also shifts part i to position i, matching its index.
  doc.nodes.insert(doc.nodes.begin(), root);
  doc.roots = {0};
  doc.geometry = std::make_unique<orvalinth::MeshGeometry>(orvalinth::MeshGeometry::make(std::move(meshers), "bench"));
  for (std::uint64_t i = 1; i <= 16; ++i) (void)doc.get_mesh(i);  // meshed before timing
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh sink for each pass makes the byte count that of one document.
    orvalinth::StringSink sink;
    (void)orvalinth_gltf::write_document_glb_with(doc, 0, sink);
    bytes = sink.bytes().size();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(glb_scene)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef ORVALINTH_HAVE_MESHOPTIMIZER
void meshopt_simplify_quarter(benchmark::State& state) {
  const Mesh& m = million();
  const std::vector<float> positions = floats_of(m);
  // The simplifier needs room for the full index count in its destination, not merely for the
  // target.
  std::vector<std::uint32_t> out(m.indices.size());
  for (auto _ : state) {
    // The target is given in indices: 3,000,000 / 12 * 3 = 750,000, or 250,000 triangles as in
    // simplify_quarter. Dividing first keeps it a multiple of three. The error bound of 1.0 is
    // relative to the mesh extents, so the count is meant to decide where it stops.
    const std::size_t n = meshopt_simplify(out.data(), m.indices.data(), m.indices.size(), positions.data(),
                                           m.positions.size(), 12, m.indices.size() / 12 * 3, 1.0f, 0, nullptr);
    out.resize(n);
    benchmark::DoNotOptimize(out.data());
    // Back to full size for the next pass; shrinking kept the capacity, so nothing is reallocated.
    out.resize(m.indices.size());
  }
  // The loop leaves the buffer at full size, so one more untimed run yields the indices to report.
  out.resize(meshopt_simplify(out.data(), m.indices.data(), m.indices.size(), positions.data(), m.positions.size(), 12,
                              m.indices.size() / 12 * 3, 1.0f, 0, nullptr));
  report(state, m, out);
}
BENCHMARK(meshopt_simplify_quarter)->Unit(benchmark::kMillisecond)->Iterations(3);

void meshopt_meshlets_124_64(benchmark::State& state) {
  const Mesh& m = million();
  const std::vector<float> positions = floats_of(m);
  // The worst-case meshlet count sizes all three buffers, with 64 vertex references and 124 x 3
  // corner bytes for each meshlet. meshoptimizer takes the vertex limit before the triangle limit.
  const std::size_t bound = meshopt_buildMeshletsBound(m.indices.size(), 64, 124);
  std::vector<meshopt_Meshlet> meshlets(bound);
  std::vector<unsigned int> vertices(bound * 64);
  std::vector<unsigned char> triangles(bound * 124 * 3);
  std::size_t count = 0;
  for (auto _ : state) {
    count = meshopt_buildMeshlets(meshlets.data(), vertices.data(), triangles.data(), m.indices.data(),
                                  m.indices.size(), positions.data(), m.positions.size(), 12, 64, 124, 0.0f);
    benchmark::DoNotOptimize(meshlets.data());
  }
  state.counters["meshlets"] = double(count);
}
BENCHMARK(meshopt_meshlets_124_64)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

namespace {

// Times the building and destruction of the simplifier's state alone, to be set against
// simplify_quarter on the same mesh.
void simplify_setup_only(benchmark::State& state) {
  const Mesh& m = million();
  for (auto _ : state) {
    orvalinth_lod::State s(m, {});
    benchmark::DoNotOptimize(s.live_faces());
  }
}
BENCHMARK(simplify_setup_only)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// The level-of-detail graph of a 100,000-triangle mesh: how many levels, and the top level's size.
void meshlet_graph_100k(benchmark::State& state) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 10.0, 201, 250, 12);
  std::vector<orvalinth_meshlet::Meshlet> list;
  for (auto _ : state) {
    list = orvalinth_meshlet::build_dag(m, 124, 64);
    benchmark::DoNotOptimize(list.data());
  }
  // The highest level has to be known before its meshlets can be counted, hence two passes. Levels
  // count from 0, so the number of levels is top + 1.
  std::uint32_t top = 0;
  for (const auto& l : list) top = std::max(top, l.level);
  double top_count = 0;
  for (const auto& l : list) top_count += l.level == top ? 1 : 0;
  state.counters["meshlets"] = double(list.size());
  state.counters["levels"] = double(top + 1);
  state.counters["top_level_meshlets"] = top_count;
}
BENCHMARK(meshlet_graph_100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
