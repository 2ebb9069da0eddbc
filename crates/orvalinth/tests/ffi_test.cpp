/*
 * Checks the last-error slot through its set, get and clear calls: each thread sees only its own
 * message, and stored text is reduced to one bounded line. Both tests end with a clear, because
 * the slot outlives a test that runs on the same thread.
 */
#include "orvalinth/ffi.hpp"

#include <gtest/gtest.h>

#include <string>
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
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // end at "a".
    last_error::set(std::string("a\0b", 3));
    EXPECT_STREQ(last_error::get(), "error");
  });
  other.join();
  EXPECT_STREQ(last_error::get(), "open: no such file");
  last_error::clear();
  EXPECT_EQ(last_error::get(), nullptr);
}

TEST(LastError, AMessageIsStoredAsOneLineOfAtMost1KB) {
  last_error::set("schema: error\n --> 1:9\n  |\n  = expected value");
  EXPECT_STREQ(last_error::get(), "schema: error --> 1:9 | = expected value");
  last_error::set("unknown: " + std::string(100000, 'x'));
  EXPECT_EQ(std::string(last_error::get()).size(), 1024u);
  last_error::clear();
}

}  // namespace
}  // namespace orvalinth::ffi
