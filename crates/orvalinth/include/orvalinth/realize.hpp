#pragma once
// The parallel meshing run: asks every node of a document for its mesh on worker threads so
// that the per-node caches fill in parallel, with progress counters and a cancel flag.

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

namespace orvalinth {

struct CadDocument;
class CadGeometry;

// Progress of a run (or of a reader), as references to counters the caller owns and may read
// or set from other threads while the run blocks. All accesses are relaxed atomics: the
// counters are for display only.
struct Progress {
  std::atomic<std::uint64_t>& realized;  // nodes handled so far
  std::atomic<std::uint64_t>& total;     // nodes to handle
  std::atomic<bool>& cancel;             // set by anyone to stop the run

  // The current value of `cancel`.
  bool cancelled() const noexcept { return cancel.load(std::memory_order_relaxed); }
};

// Counters owned in one place, for callers that have nowhere else to keep them.
struct ProgressCounters {
  std::atomic<std::uint64_t> realized{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};

  Progress progress() noexcept { return {realized, total, cancel}; }
};

// Raised by a long computation on a run's worker once the run's cancel flag is set: the node
// being built is given up and its slot stays empty, to be built afresh when asked again.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "the meshing run was cancelled"; }
};

// For the length of its life, makes `flag` (none: no flag) the cancel flag that the calling
// thread's long computations watch; the flag watched before comes back when it ends.
class CancelWatch {
 public:
  explicit CancelWatch(const std::atomic<bool>* flag) noexcept;
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// Whether the cancel flag the calling thread watches is set (false when it watches none).
bool cancel_requested() noexcept;

// Raises Cancelled when cancel_requested(). Long loops of the mesher call it now and then, so a
// cancelled run ends soon whatever the input.
void throw_if_cancelled();

// Asks every node for its mesh on min(max(nodes, 1), processors) workers, where a geometry with
// work figures counts no more processors than a thread per 16 faces of its nodes (at least one);
// one worker runs on the calling thread, more are started threads that all end before the call
// returns. It returns how many nodes answered with a mesh, cached ones included. A lone worker
// takes the nodes in node order; several take them in the order of largest_first (below).
//
// With a progress: `total` is set to the node count and `realized` to 0 before any worker
// starts, and `realized` counts handled nodes; `cancel` is not reset, and each worker checks it
// before every node, so a flag left set stops the run at once. The workers also watch it (see
// CancelWatch) while they mesh, so a node being built when the flag is set is given up within
// moments and left unbuilt. With `skip_surfaced`, a node
// whose GPU surfaces are a non-empty list is counted as handled but not meshed.
//
// The workers share their work (SharedWork): a builder that spreads its work with parallel_for,
// as the body mesher does with the faces of a body, is helped by the workers that have run out
// of nodes. With fewer nodes than processors, the processors left over each run a helper, a
// started thread that takes no node and only helps in the same way (one node on eight
// processors: the node is built on the calling thread, its faces meshed on all eight); the
// meshes are the same bits however many threads share them.
//
// A fault raised by a builder is raised again on the calling thread after every worker ended.
std::uint64_t realize_meshes(const CadDocument& document, const Progress* progress, bool skip_surfaced);

// The order a run with several workers takes the nodes in: by the geometry's mesh_work figures,
// largest first, nodes of equal figures in node order and nodes without one last (as if their
// figure were 0). Empty when no node has a figure: the run then takes them in node order.
std::vector<std::uint64_t> largest_first(const CadGeometry& geometry, std::uint64_t nodes);

// realize_meshes without skipping.
std::uint64_t realize_all(const CadDocument& document, const Progress* progress);

// As realize_meshes with an explicit number of workers (0 counts as 1) and of helpers, which
// take no node and only help with the parts of the bodies the workers mesh (threads started
// beside the workers; with one worker, it keeps to the calling thread).
std::uint64_t realize_meshes_with(const CadDocument& document, const Progress* progress, bool skip_surfaced,
                                  std::uint64_t workers, std::uint64_t helpers = 0);

}  // namespace orvalinth
