#include "orvalinth/hash.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace orvalinth {
namespace {

TEST(IdHash, CraftedKeysSpreadAndTablesKeepTheirSeed) {
  // Keys that are multiples of a power of two share one bucket under the identity hash.
  std::unordered_set<std::uint64_t, IdHash> set;
  for (std::uint64_t i = 0; i < 4096; ++i) set.insert(i << 24);
  std::size_t fullest = 0;
  for (std::size_t b = 0; b < set.bucket_count(); ++b) fullest = std::max(fullest, set.bucket_size(b));
  EXPECT_LT(fullest, 16u);

  // Tables made apart draw their own seeds; a copy carries its seed and finds every key.
  std::unordered_set<std::uint64_t, IdHash> other;
  EXPECT_NE(set.hash_function().seed, other.hash_function().seed);
  auto copy = set;
  EXPECT_EQ(copy.hash_function().seed, set.hash_function().seed);
  for (std::uint64_t i = 0; i < 4096; ++i) ASSERT_TRUE(copy.count(i << 24));
}

}  // namespace
}  // namespace orvalinth
