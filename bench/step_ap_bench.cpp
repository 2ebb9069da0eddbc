// Opening the largest corpus STEP files through the STEP reader: parse, bind, the assembly walk,
// colours, visibility, units and the node tree (no geometry is built during a read). Parse and
// bind alone are measured by step_bench for comparison.

#include <benchmark/benchmark.h>

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

const char* const files[] = {
    "step/trj6_pm4-ec-203.stp",  // 3.6 MB, AP203 assembly
    "step/trj6_b1-ec-214.stp",   // 1.6 MB, AP214 part
    "step/as1_motor.step",       // 0.8 MB, AP214 assembly
    "step/bug29241.stp",         // 0.5 MB, AP242
    "step/M6-1x12-countersunk-screw.step",
};

std::string load(const char* rel) {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  return bytes ? std::move(*bytes) : std::string();
}

// Reads the file per iteration; with `bodies`, also asks every node for its exact body (built
// once per distinct item, as a viewer that wants B-reps does after the read).
void open_file(benchmark::State& state, const char* rel, bool bodies) {
  std::string bytes = load(rel);
  if (bytes.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  orvalinth_step_ap::StepApReader reader(orvalinth_step::registry::SchemaRegistry::builtin());
  orvalinth::Bytes view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::size_t nodes = 0, built = 0;
  for (auto _ : state) {
    auto doc = reader.read(view, false, false, nullptr);
    if (!doc) {
      state.SkipWithError("read failed");
      return;
    }
    nodes = doc->nodes.size();
    if (bodies)
      for (const auto& n : doc->nodes)
        if (doc->get_brep(n.index)) ++built;
    benchmark::DoNotOptimize(doc->nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  benchmark::DoNotOptimize(built);
}

void open_document(benchmark::State& state, const char* rel) { open_file(state, rel, false); }
void open_and_build_bodies(benchmark::State& state, const char* rel) { open_file(state, rel, true); }

}  // namespace

BENCHMARK_CAPTURE(open_document, pm4_assembly, files[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_document, b1_part, files[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_document, motor_assembly, files[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_document, ap242_part, files[3])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_document, screw, files[4])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_and_build_bodies, pm4_assembly, files[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_and_build_bodies, b1_part, files[1])->Unit(benchmark::kMillisecond);
