// Text: the font catalogue over this machine's fonts, and a line laid out in the embedded font.

#include <benchmark/benchmark.h>

#include "orvalinth_text/font.hpp"
#include "orvalinth_text/text.hpp"

namespace {

void BM_BuildCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    const auto catalogue = orvalinth_text::font::build_catalogue();
    benchmark::DoNotOptimize(catalogue.size());
    state.counters["keys"] = static_cast<double>(catalogue.size());
  }
  state.counters["folders"] = static_cast<double>(orvalinth_text::font::directories_for().size());
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMillisecond);

void BM_HelloWorld(benchmark::State& state) {
  const auto face = orvalinth_text::font::Face::parse(orvalinth_text::font::embedded().bytes, 0);
  for (auto _ : state) benchmark::DoNotOptimize(orvalinth_text::set("Hello, world", {}, *face).size());
}
BENCHMARK(BM_HelloWorld)->Unit(benchmark::kMicrosecond);

}  // namespace
