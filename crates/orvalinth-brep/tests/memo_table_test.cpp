#include "orvalinth_brep/memo_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

using orvalinth_brep::MemoTable;

// Every key lands in one slot: probing alone must keep the keys apart.
struct OneSlot {
  std::size_t operator()(std::uint64_t) const noexcept { return 0; }
};
struct Spread {
  std::size_t operator()(std::uint64_t k) const noexcept {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> 29);
  }
};

// `reserve_at`: the key count after which room for all of them is reserved (past `count`: never),
// so that the entries held then must come through the rehash.
template <class Hash>
void fills_grows_and_forgets(std::uint64_t count, std::uint64_t reserve_at = ~std::uint64_t{0}) {
  MemoTable<std::uint64_t, double, Hash> table;
  int computed = 0;
  // Twice over: the second round finds every value without computing it, across the growths.
  for (int round = 0; round < 2; ++round)
    for (std::uint64_t k = 0; k < count; ++k) {
      if (round == 0 && k == reserve_at) table.reserve(count);
      const double v = table.get(k * 7, [&] {
        ++computed;
        return static_cast<double>(k) + 0.5;
      });
      EXPECT_EQ(v, static_cast<double>(k) + 0.5);
    }
  EXPECT_EQ(computed, static_cast<int>(count));
  EXPECT_EQ(table.size(), count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const double* v = table.find(k * 7);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, static_cast<double>(k) + 0.5);
    EXPECT_EQ(table.find(k * 7 + 1), nullptr);
  }
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.get(0, [] { return 9.0; }), 9.0);
}

TEST(MemoTable, RemembersEachKeyOnceThroughGrowthAndClear) {
  fills_grows_and_forgets<Spread>(5000);
  fills_grows_and_forgets<OneSlot>(600);
}

TEST(MemoTable, ReservedRoomKeepsWhatIsHeld) {
  fills_grows_and_forgets<Spread>(5000, 0);
  fills_grows_and_forgets<Spread>(5000, 3000);
  fills_grows_and_forgets<OneSlot>(600, 100);
}

// One table cleared and filled again and again, through growth and through reserve, to sizes
// that go up and down: it keeps the storage of earlier rounds, and must answer each round as a
// new table would (nothing left over from the rounds before, each key computed once).
template <class Hash>
void reused_round_after_round() {
  MemoTable<std::uint64_t, double, Hash> table;
  const std::uint64_t sizes[] = {3000, 200, 5000, 40, 5000, 1300, 5000};
  std::uint64_t base = 0;
  for (std::size_t round = 0; round < std::size(sizes); ++round) {
    const std::uint64_t count = sizes[round];
    table.clear();
    if (round % 3 == 1) table.reserve(count);
    int computed = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (std::uint64_t k = 0; k < count; ++k)
        EXPECT_EQ(table.get(base + k, [&] {
          ++computed;
          return static_cast<double>(base + k) * 0.25;
        }),
                  static_cast<double>(base + k) * 0.25);
    EXPECT_EQ(computed, static_cast<int>(count)) << "round " << round;
    EXPECT_EQ(table.size(), count);
    // The keys of the round before are gone, whichever slots they held.
    for (std::uint64_t k = base - std::min<std::uint64_t>(base, 6000); k < base; ++k)
      ASSERT_EQ(table.find(k), nullptr) << "round " << round << " key " << k;
    base += 6000;
  }
}

TEST(MemoTable, ClearedTableKeepsStorageAndAnswersAsNew) {
  reused_round_after_round<Spread>();
  reused_round_after_round<OneSlot>();
}

}  // namespace
