// Work shared by the workers of a run: batches posted by one worker run on the others too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "orvalinth/once.hpp"
#include "orvalinth/threads.hpp"

namespace orvalinth {
namespace {

TEST(SharedWork, OutsideARunTasksRunInOrderOnTheCaller) {
  EXPECT_EQ(SharedWork::current(), nullptr);
  std::vector<std::size_t> order;
  std::set<std::thread::id> ids;
  parallel_for(5, [&](std::size_t i) {
    order.push_back(i);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(SharedWork, EveryTaskRunsOnceAndIdleWorkersJoinIn) {
  for (std::size_t workers : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(workers);
    constexpr std::size_t n = 2000;
    auto runs = std::make_unique<std::atomic<int>[]>(n);
    std::mutex guard;
    std::set<std::thread::id> ids;
    std::atomic<bool> joined{false};
    run_shared(workers, [&] {
      parallel_for(n, [&](std::size_t i) {
        runs[i].fetch_add(1, std::memory_order_relaxed);
        {
          std::lock_guard lock(guard);
          ids.insert(std::this_thread::get_id());
          if (ids.size() > 1) joined = true;
        }
        // The first task waits a while for a helper to show up, so that the test sees one
        // without depending on the scheduler's timing.
        if (i == 0 && workers > 1) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!joined && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
      });
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    EXPECT_EQ(ids.size() > 1, workers > 1);
    EXPECT_LE(ids.size(), workers);
  }
}

TEST(SharedWork, BatchesNestAndEveryMemberPostsItsOwn) {
  constexpr std::size_t members = 4, outer = 16, inner = 64;
  SharedWork shared(members);
  std::atomic<std::size_t> total{0};
  std::atomic<std::size_t> next{0};
  run_workers(members, [&](std::size_t) {
    const SharedWork::Member member(shared);
    EXPECT_EQ(SharedWork::current(), &shared);
    for (std::size_t job = next++; job < outer; job = next++) {
      std::vector<std::size_t> sums(inner, 0);
      parallel_for(inner, [&](std::size_t i) {
        parallel_for(3, [&](std::size_t k) { total.fetch_add(1, std::memory_order_relaxed); (void)k; });
        sums[i] = job * 1000 + i;
      });
      for (std::size_t i = 0; i < inner; ++i) ASSERT_EQ(sums[i], job * 1000 + i);
    }
  });
  EXPECT_EQ(total.load(), outer * inner * 3);
  EXPECT_EQ(SharedWork::current(), nullptr);
}

TEST(SharedWork, TheFaultOfTheLowestTaskIsRaisedAfterAllRan) {
  for (std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(workers);
    std::atomic<int> ran{0};
    try {
      run_shared(workers, [&] {
        parallel_for(100, [&](std::size_t i) {
          ran.fetch_add(1, std::memory_order_relaxed);
          if (i == 37 || i == 80) throw std::runtime_error("task " + std::to_string(i));
        });
      });
      ADD_FAILURE() << "no fault raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 37");
    }
    // One thread stops at the first fault; shared, every task has run before the raise.
    EXPECT_EQ(ran.load(), workers == 1 ? 38 : 100);
  }
}

// A worker that asks for a slot another worker is filling runs the tasks the filler posts
// meanwhile: the fill's first task finishes only once its second has started elsewhere, which
// no other thread is free to do. A filler whose fill throws leaves the slot to the next asker.
TEST(SharedWork, AWorkerWaitingForASlotRunsTheFillersTasks) {
  for (const bool fill_throws : {false, true}) {
    SCOPED_TRACE(fill_throws);
    OnceLock<int> slot;
    std::atomic<bool> filling{false}, second_started{false}, helped{false};
    std::atomic<int> fills{0};
    std::thread::id filler, asker;
    SharedWork shared(2);
    run_workers(2, [&](std::size_t w) {
      const SharedWork::Member member(shared);
      if (w == 0) {
        filler = std::this_thread::get_id();
        try {
          const int got = slot.get_or_init([&] {
            fills.fetch_add(1);
            filling = true;
            // Either thread may claim either task first (the asker can be waiting before the
            // filler claims one), so what counts is that the two tasks ran on different threads.
            std::thread::id runs[2];
            parallel_for(2, [&](std::size_t i) {
              runs[i] = std::this_thread::get_id();
              if (i == 1) {
                second_started = true;
                return;
              }
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!second_started && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            });
            helped = runs[0] != runs[1];
            if (fill_throws) throw std::runtime_error("fill");
            return 7;
          });
          EXPECT_EQ(got, 7);
        } catch (const std::runtime_error&) {
          EXPECT_TRUE(fill_throws);
        }
      } else {
        asker = std::this_thread::get_id();
        while (!filling) std::this_thread::yield();
        const int got = slot.get_or_init([&] {
          fills.fetch_add(1);
          return 9;
        });
        EXPECT_EQ(got, fill_throws ? 9 : 7);
      }
    });
    EXPECT_TRUE(helped.load());
    EXPECT_EQ(fills.load(), fill_throws ? 2 : 1);
  }
}

// A worker waiting for a slot runs only tasks of the fill it waits for: not those of a batch the
// filler posted before the fill began, which may need what the waiter holds.
TEST(SharedWork, AWorkerWaitingForASlotLeavesTheFillersEarlierBatchAlone) {
  OnceLock<int> slot;
  std::atomic<bool> fill_began{false}, about_to_wait{false}, ran_while_waiting{false};
  std::thread::id waiter;
  SharedWork shared(2);
  run_workers(2, [&](std::size_t w) {
    const SharedWork::Member member(shared);
    if (w == 1) {
      waiter = std::this_thread::get_id();
      while (!fill_began) std::this_thread::yield();
      about_to_wait = true;
      EXPECT_EQ(slot.get_or_init([] { return 2; }), 1);
      return;
    }
    // The filler's batch: its first task fills the slot (slowly, so the other worker waits for
    // it); its second must not run on the waiter while the slot is empty.
    std::atomic<bool> filling{false};
    parallel_for(2, [&](std::size_t) {
      if (!filling.exchange(true)) {
        slot.get_or_init([&] {
          fill_began = true;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!about_to_wait && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return 1;
        });
        return;
      }
      if (std::this_thread::get_id() == waiter && slot.get() == nullptr) ran_while_waiting = true;
    });
  });
  EXPECT_FALSE(ran_while_waiting.load());
}

// A member whose batch waits for a task another worker runs helps with the batch that task
// posts: each nested task finishes only once both have started, and the poster of the outer
// batch, done with its own task, is the only thread free to start the second.
TEST(SharedWork, APosterWaitingForItsLastTaskRunsTheBatchesThatTaskPosts) {
  std::atomic<bool> nested_posted{false};
  std::atomic<int> nested_started{0};
  std::atomic<bool> nested_met{true};
  std::thread::id poster;
  run_shared(2, [&] {
    poster = std::this_thread::get_id();
    parallel_for(2, [&](std::size_t) {
      if (std::this_thread::get_id() == poster) {
        // The other worker takes the other task.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!nested_posted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return;
      }
      nested_posted = true;
      parallel_for(2, [&](std::size_t) {
        nested_started.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (nested_started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (nested_started.load() < 2) nested_met = false;
      });
    });
  });
  EXPECT_TRUE(nested_posted.load());
  EXPECT_TRUE(nested_met.load());
}

// Sorting on a run's workers gives what one thread's std::sort gives, for lengths around the
// sizes where the pieces split and with many equal keys (told apart by their index).
TEST(SharedWork, ParallelSortMatchesOneThread) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                              std::size_t{100003}, std::size_t{300000}}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> items(n);
    std::uint64_t x = 88172645463325252ULL;
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      items[i] = {x % 1000, static_cast<std::uint32_t>(i)};
    }
    auto expected = items;
    std::sort(expected.begin(), expected.end());
    run_shared(4, [&] { parallel_sort(items.begin(), items.end(), std::less<>{}); });
    EXPECT_EQ(items, expected);
  }
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a fresh process (the death test's child), so that the thread gets a heap of its own rather
// than one an earlier thread left: the reservation grows that heap by its size in one step and
// leaves nothing allocated. An allocation the compiler drops, or one the allocator maps on its
// own, leaves the heap as it was.
void reserve_in_a_fresh_thread() {
  bool grown = false, kept = true;
  std::thread([&] {
    void* volatile first = std::malloc(64);  // the thread's heap is made at its first allocation
    const struct mallinfo2 before = mallinfo2();
    reserve_thread_heap(std::size_t{8} << 20);
    const struct mallinfo2 after = mallinfo2();
    std::free(first);
    // The heap's free room at its top counts towards the reservation.
    grown = after.arena >= before.arena + (std::size_t{6} << 20);
    kept = after.uordblks > before.uordblks + 4096 || after.hblkhd > before.hblkhd;
  }).join();
  std::exit(grown && !kept ? 0 : 1);
}

TEST(ThreadHeap, AReservationGrowsAFreshThreadsHeapAndKeepsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(reserve_in_a_fresh_thread(), ::testing::ExitedWithCode(0), "");
}

// The flags of the mapping that holds `address`, from /proc/self/smaps ("" when none does).
std::string mapping_flags(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= address && address < hi;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

// The room a fresh thread reserves is marked for huge pages, in both blocks of a reservation
// past 16 MB: a block taken from the room afterwards lies, whole 2 MB pages of it near its start
// and near its end, in mappings the kernel flags "hg".
void reserve_and_look_at_the_flags() {
  bool marked = false;
  std::thread([&] {
    void* volatile first = std::malloc(64);
    reserve_thread_heap(std::size_t{24} << 20);
    void* volatile block = std::malloc(std::size_t{16} << 20);
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const auto huge_page_at = [](std::uintptr_t a) { return (a >> 21) << 21; };
    marked = mapping_flags(huge_page_at(at + (std::uintptr_t{3} << 20))).find(" hg") != std::string::npos &&
             mapping_flags(huge_page_at(at + (std::uintptr_t{15} << 20))).find(" hg") != std::string::npos;
    std::free(block);
    std::free(first);
  }).join();
  std::exit(marked ? 0 : 1);
}

TEST(ThreadHeap, TheReservedRoomIsMarkedForHugePages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(reserve_and_look_at_the_flags(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace orvalinth
