// Opening Rhino files: the tree frog (one large organic B-rep, 3.3 MB) and the SubD logo (six
// version-7 SubD nets, 0.5 MB), whole documents as a host opens them; then every mesh of the
// tree frog's document (its B-rep through the mesher at quality 0.5). The peer is rhino3dm's
// File3dm.fromByteArray, timed by scripts/bench-rhino3dm.sh beside these.

#include <benchmark/benchmark.h>

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_rhino3dm/reader.hpp"

namespace {

const char* const files[] = {
    "3dm/v4_TreeFrog.3dm",
    "3dm/v7_rhino_logo_subd.3dm",
};

std::string load(const char* rel) {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  return bytes ? std::move(*bytes) : std::string();
}

orvalinth::Bytes view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

void open_document(benchmark::State& state) {
  const std::string bytes = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto doc = orvalinth_rhino3dm::Rhino3dmReader().parse_document(view(bytes));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(open_document)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void mesh_tree_frog(benchmark::State& state) {
  const std::string bytes = load(files[0]);
  for (auto _ : state) {
    auto doc = orvalinth_rhino3dm::Rhino3dmReader().parse_document(view(bytes));
    std::size_t triangles = 0;
    for (const auto& node : doc->nodes)
      if (const auto* mesh = doc->get_mesh(node.index)) triangles += mesh->indices.size() / 3;
    benchmark::DoNotOptimize(triangles);
  }
}
BENCHMARK(mesh_tree_frog)->Unit(benchmark::kMillisecond);

}  // namespace
