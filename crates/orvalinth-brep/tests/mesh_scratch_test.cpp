#include "mesher/scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace scratch = orvalinth_brep::scratch;

struct Table {
  std::vector<int> values;
  int resets = 0;
};
const auto reset = [](Table& t) {
  t.values.clear();
  ++t.resets;
};

TEST(MeshScratch, BorrowsFromTheLentStoreOnlyWhileALeaseLasts) {
  // Outside a meshing call every borrower has its own.
  EXPECT_EQ(scratch::current(), nullptr);
  {
    const scratch::Borrowed<Table> a(reset);
    EXPECT_EQ(a->resets, 0);
  }
  scratch::Pool pool;
  const Table* first = nullptr;
  {
    const scratch::Pool::Lease lease(pool);
    ASSERT_NE(scratch::current(), nullptr);
    {
      const scratch::Borrowed<Table> a(reset);
      EXPECT_EQ(a->resets, 0);  // made new: nothing to reset
      a->values.assign(1000, 7);
      first = &*a;
    }
    const scratch::Borrowed<Table> again(reset);
    EXPECT_EQ(&*again, first);
    EXPECT_EQ(again->resets, 1);
    EXPECT_TRUE(again->values.empty());
    EXPECT_GE(again->values.capacity(), 1000u);  // the storage stayed
    // Borrowed while that one is out: another one, new, not the same again.
    const scratch::Borrowed<Table> nested(reset);
    EXPECT_NE(&*nested, first);
    EXPECT_EQ(nested->resets, 0);
  }
  EXPECT_EQ(scratch::current(), nullptr);
  // A lease taken on the same thread while another lasts gets a Store of its own, and the
  // outer one comes back when it ends.
  {
    const scratch::Pool::Lease outer(pool);
    scratch::Store* const outer_store = scratch::current();
    {
      const scratch::Pool::Lease inner(pool);
      EXPECT_NE(scratch::current(), outer_store);
      EXPECT_NE(scratch::current(), nullptr);
    }
    EXPECT_EQ(scratch::current(), outer_store);
  }
  EXPECT_EQ(scratch::current(), nullptr);
}

TEST(MeshScratch, EachThreadBorrowsFromItsOwnLease) {
  scratch::Pool pool;
  std::vector<const Table*> seen(2, nullptr);
  {
    // Two threads under one pool at once: two Stores, two tables.
    std::vector<std::jthread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        const scratch::Pool::Lease lease(pool);
        const scratch::Borrowed<Table> table(reset);
        seen[static_cast<std::size_t>(t)] = &*table;
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
      });
  }
  EXPECT_NE(seen[0], nullptr);
  EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
