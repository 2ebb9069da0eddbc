#include "orvalinth/realize.hpp"

#include <algorithm>

#include "orvalinth/document.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/threads.hpp"

namespace orvalinth {

std::uint64_t realize_meshes_with(const CadDocument& document, const Progress* progress, bool skip_surfaced,
                                  std::uint64_t workers) {
  const std::uint64_t n = document.nodes.size();
  if (progress != nullptr) {
    progress->total.store(n, std::memory_order_relaxed);
    progress->realized.store(0, std::memory_order_relaxed);
  }
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> made{0};
  const CadGeometry* geometry = document.geometry.get();

  // The workers share their work: one that meshes a large body hands parts of it to the
  // others once they have run out of nodes.
  const std::size_t count = std::max<std::uint64_t>(workers, 1);
  SharedWork shared(count);
  run_workers(count, [&](std::size_t) {
    const SharedWork::Member member(shared);
    for (std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      if (progress != nullptr && progress->cancelled()) return;
      if (geometry != nullptr) {
        const auto* surfaces = skip_surfaced ? geometry->get_surfaces(i) : nullptr;
        if (surfaces == nullptr || surfaces->empty()) {
          if (geometry->get_mesh(i) != nullptr) made.fetch_add(1, std::memory_order_relaxed);
        }
      }
      if (progress != nullptr) progress->realized.fetch_add(1, std::memory_order_relaxed);
    }
  });
  return made.load(std::memory_order_relaxed);
}

std::uint64_t realize_meshes(const CadDocument& document, const Progress* progress, bool skip_surfaced) {
  const std::uint64_t n = document.nodes.size();
  std::uint64_t processors = available_parallelism();
  if (processors == 0) processors = 1;
  const std::uint64_t workers = std::min(std::max<std::uint64_t>(n, 1), processors);
  return realize_meshes_with(document, progress, skip_surfaced, workers);
}

std::uint64_t realize_all(const CadDocument& document, const Progress* progress) {
  return realize_meshes(document, progress, false);
}

}  // namespace orvalinth

