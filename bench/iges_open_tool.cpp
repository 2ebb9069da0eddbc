// iges-open FILE [REPEAT]: opens an IGES file through the reading library's C interface and
// realizes every node's mesh on the library's worker threads, REPEAT times (default 5); prints
// the best open time, the best realize time, the node count, the meshed nodes and the triangles.
// Set beside OpenCASCADE's testreadiges + incmesh by bench/iges_hammer.sh.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "orvalinth.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: iges-open FILE [REPEAT]\n");
    return 2;
  }
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  double best_open = 1e300, best_realize = 1e300;
  std::uint32_t nodes = 0, meshed = 0;
  std::uint64_t triangles = 0;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    OrvalinthScene* scene = orvalinth_open(argv[1], nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    if (scene == nullptr) {
      std::fprintf(stderr, "%s: %s\n", argv[1], orvalinth_last_error());
      return 1;
    }
    orvalinth_realize_all(scene);
    const auto t2 = std::chrono::steady_clock::now();
    best_open = std::min(best_open, std::chrono::duration<double>(t1 - t0).count());
    best_realize = std::min(best_realize, std::chrono::duration<double>(t2 - t1).count());
    nodes = orvalinth_node_count(scene);
    meshed = 0;
    triangles = 0;
    for (std::uint32_t n = 0; n < nodes; ++n) {
      const auto mesh = orvalinth_node_mesh64(scene, n);
      if (mesh.index_count == 0) continue;
      ++meshed;
      triangles += mesh.index_count / 3;
    }
    orvalinth_close(scene);
  }
  std::printf("%s: open %.4f s, realize %.4f s (best of %d); %u nodes, %u meshed, %llu triangles\n", argv[1],
              best_open, best_realize, repeat, nodes, meshed, static_cast<unsigned long long>(triangles));
  return 0;
}
