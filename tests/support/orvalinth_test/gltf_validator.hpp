#pragma once
// The Khronos glTF validator on a file a test wrote: no error and no warning. For tests that link
// orvalinth_peers; a missing validator skips the test, or fails it under CI.

#include <gtest/gtest.h>

#include <string>

#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"

namespace orvalinth_test {

inline void expect_valid_gltf(const std::string& path) {
  ORVALINTH_REQUIRE_TOOL("node");
  const auto v = orvalinth_peers::validate_gltf(path);
  if (!v.ran) {
    if (tools_required()) FAIL() << "gltf-validator missing: " << v.output;
    GTEST_SKIP() << "gltf-validator missing: " << v.output;
  }
  EXPECT_EQ(v.errors, 0) << v.output;
  EXPECT_EQ(v.warnings, 0) << v.output;
}

}  // namespace orvalinth_test
