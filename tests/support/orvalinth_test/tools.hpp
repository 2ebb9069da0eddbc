#pragma once
// Tests that drive an outside program (a peer reader, an image checker) ask for it here. Outside
// CI a missing program skips the test; under CI (the CI environment variable is set) it fails the
// test, since the install script provides every program the tests use.

#include <cstdlib>
#include <string>

namespace orvalinth_test {

// True when `name` is an executable on PATH.
inline bool tool_available(const std::string& name) {
  const std::string probe = "command -v '" + name + "' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// True when the tests run under CI, where a missing tool is a failure rather than a skip.
inline bool tools_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace orvalinth_test

// Skips the current test when the program is missing, or fails it under CI.
#define ORVALINTH_REQUIRE_TOOL(name)                                                         \
  do {                                                                                       \
    if (!::orvalinth_test::tool_available(name)) {                                           \
      if (::orvalinth_test::tools_required()) FAIL() << (name) << " is not installed";       \
      GTEST_SKIP() << (name) << " is not installed";                                         \
    }                                                                                        \
  } while (0)
