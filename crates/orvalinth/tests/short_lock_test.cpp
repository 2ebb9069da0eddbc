// The lock for short critical sections: it excludes, and a waiter that has gone to sleep is woken.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "orvalinth/short_lock.hpp"

namespace orvalinth {
namespace {

TEST(ShortLock, KeepsEveryThreadsUpdatesOfSharedState) {
  // Plain (not atomic) counters updated by read, pause, write: without exclusion updates are
  // lost. Up to 16 takers, more than most machines have cores, so that waiters both spin and sleep.
  for (const unsigned threads : {2u, 8u, 16u}) {
    SCOPED_TRACE(threads);
    ShortLock lock;
    std::uint64_t count = 0;
    std::uint64_t check = 0;
    constexpr int rounds = 20000;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          const std::lock_guard hold(lock);
          const std::uint64_t seen = count;
          for (int k = 0; k < 8; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
          count = seen + 1;
          check += 2;
        }
      });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(count, std::uint64_t{threads} * rounds);
    EXPECT_EQ(check, 2 * count);
  }
}

TEST(ShortLock, WakesWaitersThatWentToSleep) {
  // The holder keeps the lock far longer than any spin, so the others sleep; each must be woken
  // and take it in turn. A waiter never woken would hang the test: the state lives on the heap
  // and the waiters are let go after a deadline, so that the test fails instead.
  struct Shared {
    ShortLock lock;
    std::atomic<int> taken{0};
  };
  auto* shared = new Shared;
  shared->lock.lock();
  std::vector<std::thread> waiters;
  for (int t = 0; t < 4; ++t)
    waiters.emplace_back([shared] {
      const std::lock_guard hold(shared->lock);
      shared->taken.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(shared->taken.load(), 0);
  shared->lock.unlock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shared->taken.load() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (shared->taken.load() < 4) {
    ADD_FAILURE() << "a waiter was never woken: " << shared->taken.load() << " of 4 took the lock";
    for (std::thread& t : waiters) t.detach();  // they keep the leaked state
    return;
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_TRUE(shared->lock.try_lock());
  EXPECT_FALSE(shared->lock.try_lock());
  shared->lock.unlock();
  delete shared;
}

}  // namespace
}  // namespace orvalinth
