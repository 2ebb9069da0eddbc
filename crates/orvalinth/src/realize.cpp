#include "orvalinth/realize.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/threads.hpp"

namespace orvalinth {

namespace {
thread_local const std::atomic<bool>* watched_cancel = nullptr;
}  // namespace

CancelWatch::CancelWatch(const std::atomic<bool>* flag) noexcept : outer_(watched_cancel) { watched_cancel = flag; }

CancelWatch::~CancelWatch() { watched_cancel = outer_; }

bool cancel_requested() noexcept {
  const std::atomic<bool>* flag = watched_cancel;
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

void throw_if_cancelled() {
  if (cancel_requested()) throw Cancelled();
}

std::vector<std::uint64_t> largest_first(const CadGeometry& geometry, std::uint64_t nodes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed;  // work, node
  keyed.reserve(nodes);
  bool any = false;
  for (std::uint64_t i = 0; i < nodes; ++i) {
    const std::optional<std::uint64_t> work = geometry.mesh_work(i);
    any = any || work.has_value();
    keyed.emplace_back(work.value_or(0), i);
  }
  std::vector<std::uint64_t> order;
  if (!any) return order;
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order.reserve(nodes);
  for (const auto& [work, node] : keyed) order.push_back(node);
  return order;
}

// What each thread of a run of several reserves of its heap before it starts, a lone thread
// twice as much (see reserve_thread_heap): eight workers meshing a large assembly (55 MB in all)
// seldom outgrow it. Well below 32 MB, where glibc stops raising its threshold for blocks mapped
// on their own.
constexpr std::size_t heap_per_worker = std::size_t{16} << 20;

std::uint64_t realize_meshes_with(const CadDocument& document, const Progress* progress, bool skip_surfaced,
                                  std::uint64_t workers, std::uint64_t helpers) {
  const std::uint64_t n = document.nodes.size();
  if (progress != nullptr) {
    progress->total.store(n, std::memory_order_relaxed);
    progress->realized.store(0, std::memory_order_relaxed);
  }
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> made{0};
  const CadGeometry* geometry = document.geometry.get();

  // The workers share their work: one that meshes a large body hands parts of it to the
  // others once they have run out of nodes, and to the helpers, which take no node. A lone
  // worker has no one to share with: it runs outside any shared run, so the builders take their
  // one-thread paths (which give the same meshes) rather than posting work that no other thread
  // will take.
  const std::size_t count = std::max<std::uint64_t>(workers, 1);
  const std::size_t members = count + helpers;
  // With several workers the nodes are taken largest first by the geometry's work figures, so
  // that the longest bodies do not start last and leave the others idle at the end; nodes of
  // equal figures, and those without one (after the others), keep their order. Each node's mesh
  // is the same whichever worker builds it, and when.
  std::vector<std::uint64_t> order;
  if (geometry != nullptr && count > 1) order = largest_first(*geometry, n);
  SharedWork shared(members);
  const auto worker = [&](std::size_t w) {
    // The watch outlives the membership: a worker out of nodes helps the others with the parts
    // of their bodies, and those parts see the flag too.
    const CancelWatch watch(progress != nullptr ? &progress->cancel : nullptr);
    std::optional<SharedWork::Member> member;
    if (members > 1) member.emplace(shared);
    // Each thread's heap takes the room a share of the run needs up front, in huge pages where
    // the system has them, rather than page by page (while the others run, on several threads);
    // a lone thread, which makes all of the run's allocations, takes twice as much.
    reserve_thread_heap(members > 1 ? heap_per_worker : 2 * heap_per_worker);
    if (w >= count) return;  // a helper: its membership's end helps until every member has ended
    const auto take = [&] {
      // Between nodes a worker first helps with the parts of the bodies already started: the
      // largest are taken first and would otherwise end last, on fewer threads, once the small
      // nodes that kept the others busy are done.
      if (member.has_value())
        while (SharedWork::help_open()) {
        }
      return next.fetch_add(1, std::memory_order_relaxed);
    };
    for (std::uint64_t at = take(); at < n; at = take()) {
      if (progress != nullptr && progress->cancelled()) return;
      const std::uint64_t i = order.empty() ? at : order[at];
      if (geometry != nullptr) {
        try {
          const auto* surfaces = skip_surfaced ? geometry->get_surfaces(i) : nullptr;
          if (surfaces == nullptr || surfaces->empty()) {
            if (geometry->get_mesh(i) != nullptr) made.fetch_add(1, std::memory_order_relaxed);
          }
        } catch (const Cancelled&) {
          // The node's slot stays empty; it is not counted as handled.
          return;
        }
      }
      if (progress != nullptr) progress->realized.fetch_add(1, std::memory_order_relaxed);
    }
  };
  // One worker keeps to the calling thread, with its helpers started beside it; more workers
  // are all started threads, as are their helpers.
  if (count == 1)
    run_workers_beside(helpers, worker);
  else
    run_workers(members, worker);
  return made.load(std::memory_order_relaxed);
}

std::uint64_t realize_meshes(const CadDocument& document, const Progress* progress, bool skip_surfaced) {
  const std::uint64_t n = document.nodes.size();
  std::uint64_t processors = available_parallelism();
  if (processors == 0) processors = 1;
  // A geometry that gives work figures gives one for every node it meshes: a run starts a thread
  // per 16 units (plain faces' worth) to share out, no more. Starting a thread and releasing its
  // stack and heap cost about as much as meshing a dozen small faces (a body of ten faces meshed
  // in 9 ms on one thread and in 14 ms on eight), so a document of a few small bodies, or of
  // none, is meshed on fewer threads, or on the calling thread alone.
  if (const CadGeometry* geometry = document.geometry.get(); geometry != nullptr) {
    constexpr std::uint64_t units_per_thread = 16;
    std::uint64_t units = 0;
    bool any = false;
    for (std::uint64_t i = 0; i < n && units < processors * units_per_thread; ++i)
      if (const std::optional<std::uint64_t> work = geometry->mesh_work(i)) {
        any = true;
        units = sat_add<std::uint64_t>(units, *work);
      }
    if (any) processors = std::clamp<std::uint64_t>(units / units_per_thread, 1, processors);
  }
  const std::uint64_t workers = std::min(std::max<std::uint64_t>(n, 1), processors);
  // Processors left without a node of their own help mesh the faces of the bodies the workers
  // build: a document of one large body is otherwise meshed on one core while the others idle.
  const std::uint64_t helpers = n == 0 ? 0 : processors - workers;
  return realize_meshes_with(document, progress, skip_surfaced, workers, helpers);
}

std::uint64_t realize_all(const CadDocument& document, const Progress* progress) {
  return realize_meshes(document, progress, false);
}

}  // namespace orvalinth

