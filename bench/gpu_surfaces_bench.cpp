// GPU surface descriptions of every body of the largest corpus STEP files: the trim loops of
// every face on its exact surface, at a tolerance of 1e-4 of each body's size.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

using orvalinth_brep::TrimmedBrep;

// Every distinct body of the file (built once, outside the timing).
std::vector<orvalinth::Counted<const TrimmedBrep>> bodies_of(const char* rel) {
  std::vector<orvalinth::Counted<const TrimmedBrep>> out;
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  if (!bytes) return out;
  orvalinth_step_ap::StepApReader reader(orvalinth_step::registry::SchemaRegistry::builtin());
  orvalinth::Bytes view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto doc = reader.read(view, false, false, nullptr);
  if (!doc) return out;
  std::map<const void*, bool> seen;
  for (const auto& n : doc->nodes) {
    auto handle = doc->get_brep(n.index);
    if (!handle || !seen.emplace(handle.raw(), true).second) continue;
    if (auto body = handle.as<TrimmedBrep>()) out.push_back(std::move(body));
  }
  return out;
}

void surfaces_of(benchmark::State& state, const char* rel) {
  const auto bodies = bodies_of(rel);
  if (bodies.empty()) {
    state.SkipWithError("no bodies");
    return;
  }
  std::size_t faces = 0, described = 0;
  for (const auto& b : bodies) faces += b->faces.size();
  for (auto _ : state) {
    described = 0;
    for (const auto& b : bodies) {
      const auto s = orvalinth_brep_gpu::surfaces(*b, std::max(1e-4 * b->extent(), 1e-9));
      if (s) described += s->size();
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["described"] = static_cast<double>(described);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * faces));
}

}  // namespace

BENCHMARK_CAPTURE(surfaces_of, trj6_pm4, "step/trj6_pm4-ec-203.stp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(surfaces_of, screw, "step/screw.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(surfaces_of, as1_motor, "step/as1_motor.step")->Unit(benchmark::kMillisecond);
