// The main road through the C interface: open the largest corpus STEP file, mesh every node on the
// meshing run's workers and add up the triangles, with the process limited to 1 and to 8
// processors (the run uses as many workers as the process may run on).
//
// Reports "no STEP reader" as an error while the library reads no STEP files.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "orvalinth.h"

namespace {

std::string largest_step_file() {
  namespace fs = std::filesystem;
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fs::path(ORVALINTH_CORPUS_DIR) / "step", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const auto ext = it->path().extension().string();
    if (ext != ".step" && ext != ".stp" && ext != ".STEP" && ext != ".STP") continue;
    if (it->file_size() > best_size) best_size = it->file_size(), best = it->path().string();
  }
  return best;
}

// Limits the process to the first `processors` processors it may run on; restores on destruction.
class Affinity {
 public:
  explicit Affinity(int processors) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < processors; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &limited), ++kept;
    }
    sched_setaffinity(0, sizeof limited, &limited);
  }
  ~Affinity() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

void OpenRealizeTriangles(benchmark::State& state) {
  static const std::string path = largest_step_file();
  const Affinity affinity(static_cast<int>(state.range(0)));
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    OrvalinthScene* scene = orvalinth_open(path.c_str(), nullptr);
    if (scene == nullptr) {
      state.SkipWithError((path + ": " + orvalinth_last_error()).c_str());
      return;
    }
    orvalinth_realize_all(scene);
    triangles = 0;
    for (std::uint32_t i = 0; i < orvalinth_placement_count(scene); ++i) {
      triangles += orvalinth_node_mesh(scene, orvalinth_placement_geometry(scene, i)).index_count / 3;
    }
    orvalinth_close(scene);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.SetLabel(std::filesystem::path(path).filename().string());
}
BENCHMARK(OpenRealizeTriangles)->ArgName("processors")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The meshing run alone on a scene of many nodes (the open is left out of the timing): every node
// meshed by orvalinth_realize_meshes on the workers, reported as triangles per second.
void RealizeMeshesTriangles(benchmark::State& state, const char* file) {
  const std::string path = std::string(ORVALINTH_CORPUS_DIR) + "/" + file;
  const Affinity affinity(static_cast<int>(state.range(0)));
  std::uint64_t triangles = 0, total = 0, nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OrvalinthScene* scene = orvalinth_open(path.c_str(), nullptr);
    if (scene == nullptr) {
      state.SkipWithError((path + ": " + orvalinth_last_error()).c_str());
      return;
    }
    state.ResumeTiming();
    nodes = orvalinth_realize_meshes(scene, 0);
    state.PauseTiming();
    triangles = 0;
    for (std::uint32_t node = 0; node < orvalinth_node_count(scene); ++node) {
      triangles += orvalinth_node_mesh(scene, node).index_count / 3;
    }
    total += triangles;
    orvalinth_close(scene);
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
// One processor, the six a shared build machine leaves free, and eight.
void processor_counts(benchmark::internal::Benchmark* b) {
  b->ArgName("processors")->Arg(1)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(RealizeMeshesTriangles, trj6_pm4, "step/trj6_pm4-ec-203.stp")
    ->Apply(processor_counts);
BENCHMARK_CAPTURE(RealizeMeshesTriangles, as1_motor, "step/as1_motor.step")
    ->Apply(processor_counts);
BENCHMARK_CAPTURE(RealizeMeshesTriangles, trj6_as1, "step/trj6_as1-pe-214.stp")
    ->Apply(processor_counts);

}  // namespace
