// The IFC road through the C interface: open the corpus's largest IFC file (411, two walls with
// thirteen openings and 33 faceted B-reps among 45,500 entities) and mesh every node on the
// meshing run's workers, with the process limited to 1 and to 8 processors.
//
// The peer is web-ifc 0.0.81 (npm), OpenModel followed by StreamAllMeshes on the same file, run
// outside the repository: 125 ms median on the reference machine.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <filesystem>
#include <string>

#include "orvalinth.h"

namespace {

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

void OpenRealizeIfc(benchmark::State& state, const char* file) {
  const std::string path = std::string(ORVALINTH_CORPUS_DIR) + "/ifc/" + file;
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
}
BENCHMARK_CAPTURE(OpenRealizeIfc, walls_411, "411--walls--segfault--accept-errors.ifc")
    ->ArgName("processors")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OpenRealizeIfc, wall_instance, "WallInstance_IFC4Add2.ifc")
    ->ArgName("processors")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

