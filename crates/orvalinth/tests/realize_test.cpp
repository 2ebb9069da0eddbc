// The parallel meshing run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document_support.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth/threads.hpp"

namespace orvalinth {
namespace {

using doc_testing::box_mesh;
using doc_testing::document_of;

// A run's node-taking workers and its helpers, which take no node and only help with the parts.
struct Crew {
  std::uint64_t workers = 1;
  std::uint64_t helpers = 0;
};

std::string crew_text(const Crew& crew) {
  return std::to_string(crew.workers) + " workers, " + std::to_string(crew.helpers) + " helpers";
}

TEST(RealizeMeshes, EveryBuilderRunsOnceOverManyNodes) {
  constexpr std::uint64_t n = 20000;
  auto calls = std::make_unique<std::atomic<int>[]>(n);
  // Every third node has nothing to mesh.
  CadDocument doc = document_of(n, [c = calls.get()](std::uint64_t i) {
    c[i].fetch_add(1, std::memory_order_relaxed);
    return i % 3 == 0 ? Mesh{} : box_mesh({double(i), 0, 0});
  });
  const std::uint64_t meshed = n - (n + 2) / 3;
  ProgressCounters counters;
  counters.realized = 77;
  const Progress progress = counters.progress();
  for (const Crew crew : {Crew{8, 0}, Crew{1, 0}, Crew{1, 3}, Crew{4, 2}}) {
    SCOPED_TRACE(crew_text(crew));
    EXPECT_EQ(realize_meshes_with(doc, &progress, false, crew.workers, crew.helpers), meshed);
    EXPECT_EQ(counters.total.load(), n);
    EXPECT_EQ(counters.realized.load(), n);
  }
  for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << i;  // second run: all cached
  EXPECT_EQ(realize_all(doc, nullptr), meshed);
  for (std::uint64_t i = 0; i < n; ++i) ASSERT_TRUE(doc.is_meshed(i) == (i % 3 != 0)) << i;
}

// The order a run takes the nodes in: largest work figure first, ties and nodes without a figure
// in node order, the latter after every node with one; no figure at all: node order (empty).
TEST(RealizeMeshes, LargestFirstOrdersByWorkFigures) {
  struct Case {
    std::vector<std::optional<std::uint64_t>> work;
    std::vector<std::uint64_t> order;
  } cases[] = {
      {{}, {}},
      {{std::nullopt, std::nullopt}, {}},
      {{3, 9, 1}, {1, 0, 2}},
      {{5, std::nullopt, 5, 7, 0}, {3, 0, 2, 1, 4}},
      {{std::nullopt, 2, std::nullopt}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<MeshGeometry::Mesher> meshers(c.work.size(), [] { return box_mesh(); });
    std::vector<MeshGeometry::Estimator> work;
    for (const auto& w : c.work) work.push_back([w] { return w; });
    const MeshGeometry geometry = MeshGeometry::make(std::move(meshers), "t").with_work(std::move(work));
    EXPECT_EQ(largest_first(geometry, c.work.size()), c.order);
  }
}

// With several workers the largest nodes are taken first: the two largest (the last two nodes)
// each wait in their builder until both have started, so no other node can start before them
// when they are taken first; taken in node order, the small ones start before them.
TEST(RealizeMeshes, SeveralWorkersTakeTheLargestNodesFirst) {
  constexpr std::uint64_t n = 6;
  std::mutex guard;
  std::condition_variable both;
  std::vector<std::uint64_t> started;
  int large_started = 0;
  std::vector<MeshGeometry::Mesher> meshers;
  std::vector<MeshGeometry::Estimator> work;
  for (std::uint64_t i = 0; i < n; ++i) {
    const bool large = i >= n - 2;
    meshers.push_back([&, i, large] {
      std::unique_lock lock(guard);
      started.push_back(i);
      if (large) {
        ++large_started;
        both.notify_all();
        both.wait_for(lock, std::chrono::seconds(10), [&] { return large_started == 2; });
      }
      return box_mesh({double(i), 0, 0});
    });
    work.push_back([large]() -> std::optional<std::uint64_t> { return large ? 100 : 1; });
  }
  CadDocument doc = document_of(n, [](std::uint64_t) { return Mesh{}; });
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::make(std::move(meshers), "t").with_work(std::move(work)));
  EXPECT_EQ(realize_meshes_with(doc, nullptr, false, 2), n);
  ASSERT_EQ(started.size(), n);
  EXPECT_EQ(std::set<std::uint64_t>(started.begin(), started.begin() + 2), (std::set<std::uint64_t>{n - 2, n - 1}));
}

TEST(RealizeMeshes, OneWorkerRunsOnTheCallerMoreAreStartedThreads) {
  std::mutex guard;
  std::set<std::thread::id> ids;
  auto record = [&](std::uint64_t) {
    std::lock_guard lock(guard);
    ids.insert(std::this_thread::get_id());
    return box_mesh();
  };
  CadDocument single = document_of(1, record);
  EXPECT_EQ(realize_all(single, nullptr), 1u);  // one node: one worker
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
  ids.clear();
  CadDocument many = document_of(64, record);
  EXPECT_EQ(realize_meshes_with(many, nullptr, false, 4), 64u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);  // the caller only waits
  EXPECT_LE(ids.size(), 4u);
}

// A geometry with work figures has a run start a thread per 16 faces to share out, no more:
// nodes of no faces, or of 16 in all, are meshed on the calling thread alone, 32 faces on at most
// two threads. (On a machine of one processor every run is on the caller.)
TEST(RealizeMeshes, ThreadsAreNoMoreThanTheFacesToShareOut) {
  struct Case {
    std::uint64_t faces_of_first_two;
    std::size_t most_threads;
    bool on_caller;
  } cases[] = {{0, 1, true}, {8, 1, true}, {16, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces_of_first_two);
    constexpr std::uint64_t n = 64;
    std::mutex guard;
    std::set<std::thread::id> ids;
    std::vector<MeshGeometry::Mesher> meshers;
    std::vector<MeshGeometry::Estimator> work;
    for (std::uint64_t i = 0; i < n; ++i) {
      meshers.push_back([&] {
        std::lock_guard lock(guard);
        ids.insert(std::this_thread::get_id());
        return box_mesh();
      });
      const std::uint64_t faces = i < 2 ? c.faces_of_first_two : 0;
      work.push_back([faces]() -> std::optional<std::uint64_t> { return faces; });
    }
    CadDocument doc = document_of(n, [](std::uint64_t) { return Mesh{}; });
    doc.geometry =
        std::make_unique<MeshGeometry>(MeshGeometry::make(std::move(meshers), "t").with_work(std::move(work)));
    EXPECT_EQ(realize_all(doc, nullptr), n);
    EXPECT_LE(ids.size(), c.most_threads);
    if (c.on_caller) {
      EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

// A lone worker has no one to hand parts of a body to: its builders see no shared run and take
// their one-thread paths. Several workers share one run that every builder sees.
TEST(RealizeMeshes, BuildersSeeASharedRunOnlyWithOtherWorkers) {
  for (std::uint64_t workers : {std::uint64_t{1}, std::uint64_t{3}}) {
    SCOPED_TRACE(workers);
    std::atomic<std::uint64_t> inside{0}, outside{0};
    CadDocument doc = document_of(12, [&](std::uint64_t) {
      ++(SharedWork::current() != nullptr ? inside : outside);
      return box_mesh();
    });
    EXPECT_EQ(realize_meshes_with(doc, nullptr, false, workers), 12u);
    EXPECT_EQ(inside.load(), workers == 1 ? 0u : 12u);
    EXPECT_EQ(outside.load(), workers == 1 ? 12u : 0u);
  }
}

TEST(RealizeMeshes, EmptyDocument) {
  CadDocument doc = document_of(0, [](std::uint64_t) { return Mesh{}; });
  ProgressCounters counters;
  counters.total = 5;
  counters.realized = 5;
  const Progress progress = counters.progress();
  EXPECT_EQ(realize_meshes(doc, &progress, true), 0u);
  EXPECT_EQ(counters.total.load(), 0u);
  EXPECT_EQ(counters.realized.load(), 0u);
  EXPECT_EQ(realize_all(CadDocument{}, nullptr), 0u);
}

TEST(RealizeMeshes, CancelSetBeforeTheRunMeshesNothing) {
  std::atomic<int> calls{0};
  CadDocument doc = document_of(100, [&](std::uint64_t) {
    ++calls;
    return box_mesh();
  });
  ProgressCounters counters;
  counters.cancel = true;
  counters.realized = 3;
  const Progress progress = counters.progress();
  EXPECT_EQ(realize_meshes(doc, &progress, false), 0u);
  EXPECT_EQ(counters.total.load(), 100u);
  EXPECT_EQ(counters.realized.load(), 0u);
  EXPECT_TRUE(counters.cancel.load());  // never reset by the run
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(realize_meshes(doc, &progress, false), 0u);  // a later run stops at once too
}

TEST(RealizeMeshes, CancelDuringTheRunStopsEarly) {
  constexpr std::uint64_t n = 2000;
  for (std::uint64_t workers : {std::uint64_t{1}, std::uint64_t{4}}) {
    SCOPED_TRACE(workers);
    ProgressCounters counters;
    std::atomic<int> calls{0};
    // The tenth builder to run sets the flag: each worker stops before its next node.
    CadDocument doc = document_of(n, [&](std::uint64_t) {
      if (++calls == 10) counters.cancel = true;
      return box_mesh();
    });
    const Progress progress = counters.progress();
    const std::uint64_t made = realize_meshes_with(doc, &progress, false, workers);
    EXPECT_GE(made, 10u);
    EXPECT_LE(made, 10u + workers - 1);
    EXPECT_EQ(made, static_cast<std::uint64_t>(calls.load()));
    EXPECT_EQ(counters.realized.load(), made);
    EXPECT_LT(counters.realized.load(), counters.total.load());
    EXPECT_EQ(realize_meshes_with(doc, &progress, false, workers), 0u);
  }
}

// A builder in a long loop that looks at the run's flag now and then, as the mesher's face loops
// do: a cancel set while it runs ends the run within moments, the node it was building stays
// unbuilt (and uncounted), and a later request outside a run builds it in full. Its parts spread
// over the other workers see the flag too.
TEST(RealizeMeshes, CancelStopsANodeBeingBuilt) {
  for (const Crew crew : {Crew{1, 0}, Crew{3, 0}, Crew{1, 3}}) {
    SCOPED_TRACE(crew_text(crew));
    ProgressCounters counters;
    std::atomic<int> started{0}, finished{0};
    CadDocument doc = document_of(2, [&](std::uint64_t node) {
      ++started;
      // Far longer than the test may take, unless cancelled; the quick pass outside a run below
      // sees no flag and stops at its own count.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(node == 0 ? 60 : 0);
      parallel_for(4, [&](std::size_t) {
        while (std::chrono::steady_clock::now() < until) {
          throw_if_cancelled();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      ++finished;
      return box_mesh();
    });
    const Progress progress = counters.progress();
    std::atomic<bool> cancelled_at_set{false};
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancelled_at = std::chrono::steady_clock::now();
      cancelled_at_set = true;
      counters.cancel = true;
    });
    const std::uint64_t made = realize_meshes_with(doc, &progress, false, crew.workers, crew.helpers);
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(cancelled_at_set.load());
    EXPECT_LT(ended - cancelled_at, std::chrono::seconds(1));
    EXPECT_FALSE(doc.is_meshed(0));
    EXPECT_LE(made, 1u);
    EXPECT_LT(counters.realized.load(), 2u);
    EXPECT_FALSE(cancel_requested());  // outside the run the thread watches no flag
    // Outside a run nothing is watched: the node is built in full (its builder, asked again,
    // would run for a minute; node 1's runs at once and shows the slot fills as usual).
    EXPECT_NE(doc.get_mesh(1), nullptr);
  }
}

TEST(RealizeMeshes, CancelWatchNestsAndRestores) {
  std::atomic<bool> outer{false}, inner{true};
  EXPECT_FALSE(cancel_requested());
  {
    const CancelWatch a(&outer);
    EXPECT_FALSE(cancel_requested());
    {
      const CancelWatch b(&inner);
      EXPECT_TRUE(cancel_requested());
      EXPECT_THROW(throw_if_cancelled(), Cancelled);
      const CancelWatch none(nullptr);
      EXPECT_FALSE(cancel_requested());
    }
    EXPECT_FALSE(cancel_requested());
    outer = true;
    EXPECT_THROW(throw_if_cancelled(), Cancelled);
  }
  EXPECT_FALSE(cancel_requested());
  EXPECT_NO_THROW(throw_if_cancelled());
}

TEST(RealizeMeshes, SkipSurfacedCountsWithoutMeshing) {
  std::atomic<int> calls{0};
  std::vector<MeshGeometry::Mesher> meshers;
  std::vector<MeshGeometry::SurfaceBuilder> surfaces;
  CadDocument doc;
  for (int i = 0; i < 4; ++i) {
    Node node;
    node.index = i;
    doc.nodes.push_back(node);
    meshers.push_back([&] {
      ++calls;
      return box_mesh();
    });
    // Node 0 has one face, node 1 an empty list, node 2 none at all; node 3 no builder.
    surfaces.push_back([i]() -> std::optional<std::vector<gpu_surface::GpuSurface>> {
      if (i == 0) return std::vector<gpu_surface::GpuSurface>(1);
      if (i == 1) return std::vector<gpu_surface::GpuSurface>{};
      return std::nullopt;
    });
  }
  surfaces.pop_back();
  doc.geometry = std::make_unique<MeshGeometry>(
      MeshGeometry::make(std::move(meshers), "s").with_surface_builders(std::move(surfaces)));
  ProgressCounters counters;
  const Progress progress = counters.progress();
  EXPECT_EQ(realize_meshes(doc, &progress, true), 3u);
  EXPECT_EQ(counters.realized.load(), 4u);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_FALSE(doc.is_meshed(0));
  EXPECT_EQ(realize_all(doc, &progress), 4u);
  EXPECT_EQ(calls.load(), 4);
}

TEST(RealizeMeshes, WorkerFaultIsRaisedOnTheCallerAfterAllEnd) {
  constexpr std::uint64_t n = 500;
  for (const Crew crew : {Crew{1, 0}, Crew{6, 0}, Crew{1, 3}}) {
    SCOPED_TRACE(crew_text(crew));
    std::atomic<int> finished{0};
    std::atomic<int> running{0};
    CadDocument doc = document_of(n, [&](std::uint64_t i) {
      ++running;
      if (i == 37) {
        --running;
        fault("builder broke on node 37");
      }
      Mesh m = box_mesh();
      --running;
      ++finished;
      return m;
    });
    try {
      (void)realize_meshes_with(doc, nullptr, false, crew.workers, crew.helpers);
      FAIL() << "expected the fault";
    } catch (const InternalFault& f) {
      EXPECT_STREQ(f.what(), "builder broke on node 37");
    }
    EXPECT_EQ(running.load(), 0);  // no builder still runs once the fault reaches the caller
    EXPECT_FALSE(doc.is_meshed(37));
    // The failed node stays unfilled and is built again on the next request.
    EXPECT_THROW((void)doc.get_mesh(37), InternalFault);
  }
}

// 256 parts spread with parallel_for from the calling thread: counted, with the other threads
// that ran any; with `wait`, part 0 waits (10 s at most) until another thread has run one.
struct SpreadParts {
  std::mutex guard;
  std::set<std::thread::id> others;
  std::atomic<bool> joined{false};
  std::atomic<int> parts{0};

  void run(bool wait) {
    const std::thread::id owner = std::this_thread::get_id();
    parallel_for(256, [&](std::size_t part) {
      parts.fetch_add(1, std::memory_order_relaxed);
      if (std::this_thread::get_id() != owner) {
        std::lock_guard lock(guard);
        others.insert(std::this_thread::get_id());
        joined = true;
      }
      if (part == 0 && wait) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!joined && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
    });
  }
};

TEST(RealizeMeshes, WorkersOutOfNodesHelpWithALargeOne) {
  // Node 0 spreads its work; the other nodes are quick, so their workers run out and join in.
  SpreadParts spread;
  CadDocument doc = document_of(8, [&](std::uint64_t node) {
    if (node == 0) spread.run(true);
    return box_mesh();
  });
  EXPECT_EQ(realize_meshes_with(doc, nullptr, false, 4), 8u);
  EXPECT_EQ(spread.parts.load(), 256);
  EXPECT_GE(spread.others.size(), 1u);
  EXPECT_LE(spread.others.size(), 3u);
}

// A worker between nodes helps the bodies already started before it takes another node: the
// largest node's parts wait (10 s at most) for another thread to join them, and the small nodes
// wait until those parts are posted, so the other worker ends its first small node while the
// parts are open (or finds them open before its first node). Helping first, it joins them while
// small nodes are still left; taking nodes first, it would join only once every node had started.
TEST(RealizeMeshes, AWorkerBetweenNodesHelpsTheStartedBodiesFirst) {
  constexpr std::uint64_t n = 40;
  std::atomic<bool> posted{false};
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint64_t> started_when_joined{0};
  std::vector<MeshGeometry::Mesher> meshers;
  std::vector<MeshGeometry::Estimator> work;
  for (std::uint64_t i = 0; i < n; ++i) {
    const bool large = i == n - 1;
    meshers.push_back([&, large] {
      started.fetch_add(1);
      if (large) {
        const std::thread::id owner = std::this_thread::get_id();
        std::atomic<bool> joined{false};
        parallel_for(64, [&](std::size_t part) {
          posted = true;
          if (std::this_thread::get_id() != owner && !joined.exchange(true)) started_when_joined = started.load();
          if (part == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!joined && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          }
        });
      } else {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!posted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      return box_mesh();
    });
    work.push_back([large]() -> std::optional<std::uint64_t> { return large ? 100 : 1; });
  }
  CadDocument doc = document_of(n, [](std::uint64_t) { return Mesh{}; });
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::make(std::move(meshers), "t").with_work(std::move(work)));
  EXPECT_EQ(realize_meshes_with(doc, nullptr, false, 2), n);
  EXPECT_GE(started_when_joined.load(), 1u);
  EXPECT_LT(started_when_joined.load(), n);
}

// One node on a run with helpers: the node is built on the calling thread, as a lone worker
// builds it, and the parts it spreads run on the helpers as well; with no helpers the builder
// sees no shared run and keeps every part to itself.
TEST(RealizeMeshes, HelpersTakeNoNodeAndHelpWithItsParts) {
  for (const std::uint64_t helpers : {std::uint64_t{0}, std::uint64_t{3}}) {
    SCOPED_TRACE(helpers);
    SpreadParts spread;
    std::set<std::thread::id> builders;
    std::atomic<bool> shared{false};
    CadDocument doc = document_of(1, [&](std::uint64_t) {
      {
        std::lock_guard lock(spread.guard);
        builders.insert(std::this_thread::get_id());
      }
      shared = SharedWork::current() != nullptr;
      spread.run(helpers > 0);
      return box_mesh();
    });
    EXPECT_EQ(realize_meshes_with(doc, nullptr, false, 1, helpers), 1u);
    EXPECT_EQ(builders, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(spread.parts.load(), 256);
    EXPECT_EQ(shared.load(), helpers > 0);
    EXPECT_EQ(spread.others.empty(), helpers == 0);
    EXPECT_LE(spread.others.size(), helpers);
    EXPECT_EQ(spread.others.count(std::this_thread::get_id()), 0u);
  }
}

}  // namespace
}  // namespace orvalinth
