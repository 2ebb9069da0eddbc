#include "orvalinth/ffi.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvalinth::ffi {
namespace {

TEST(LastError, OneSlotPerThreadAndNulBytesStoredAsError) {
  last_error::clear();
  EXPECT_EQ(last_error::get(), nullptr);
  last_error::set("open: no such file");
  EXPECT_STREQ(last_error::get(), "open: no such file");
  std::thread other([] {
    EXPECT_EQ(last_error::get(), nullptr);
    last_error::set(std::string("a\0b", 3));
    EXPECT_STREQ(last_error::get(), "error");
  });
  other.join();
  EXPECT_STREQ(last_error::get(), "open: no such file");
  last_error::clear();
  EXPECT_EQ(last_error::get(), nullptr);
}

}  // namespace
}  // namespace orvalinth::ffi
