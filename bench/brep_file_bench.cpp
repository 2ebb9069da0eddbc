// Reading OpenCASCADE BRep text: the tutorial bottle (exact body plus stored triangulations) and the
// largest corpus file (a terrain triangulation), whole documents and the model alone, and the
// stored meshes of the bottle's faces. Bytes per second are reported per file.

#include <benchmark/benchmark.h>

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/reader.hpp"

namespace {

const char* const files[] = {
    "brep/bottle.brep",   // 0.4 MB, V1: 71 faces with triangulations
    "brep/terrain.brep",  // 3.5 MB, V1: one face of a large triangulation
};

std::string load(const char* rel) {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  return bytes ? std::move(*bytes) : std::string();
}

void read_document(benchmark::State& state) {
  std::string text = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto doc = orvalinth_brep_file::BrepReader().parse_document(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_document)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void parse_model(benchmark::State& state) {
  std::string text = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto model = orvalinth_brep_file::Model::parse(text);
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_model)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Read, then every stored triangulation placed as a mesh.
void read_and_mesh(benchmark::State& state) {
  std::string text = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto doc = orvalinth_brep_file::BrepReader().parse_document(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    std::size_t triangles = 0;
    for (const auto& node : doc->nodes)
      if (const auto* mesh = doc->get_mesh(node.index)) triangles += mesh->indices.size() / 3;
    benchmark::DoNotOptimize(triangles);
  }
}
BENCHMARK(read_and_mesh)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
