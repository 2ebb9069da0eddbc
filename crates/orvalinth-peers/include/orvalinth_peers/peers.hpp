#pragma once
// Running the real readers of the formats we write, for the tests: each runs as a child
// process on a file the test wrote, and its whole output comes back as text. Tests first ask for
// the program with ORVALINTH_REQUIRE_TOOL (tests/support), which skips, or fails under CI.

#include <optional>
#include <string>
#include <vector>

namespace orvalinth_peers {

// What a finished program said: its exit status (-1 when it could not be run or ended by a
// signal) and its standard output and standard error, interleaved.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs argv[0] (looked up on PATH) with the other arguments, passed as they are (no shell),
// with `extra_env` entries ("NAME=value") added to the environment.
ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

// The Khronos glTF validator's verdict on one .glb or .gltf file.
struct Validation {
  bool ran = false;       // false: node or the validator module is missing (see `output`)
  int errors = -1;
  int warnings = -1;
  std::string output;     // the validator's messages of severity error or warning, as JSON
};
Validation validate_gltf(const std::string& path);

// The integer that follows the first `key` in `text` (spaces skipped), or absent.
std::optional<long long> number_after(const std::string& text, const std::string& key);

// A fresh empty directory under the system's temporary directory, named after `tag`.
std::string temp_dir(const std::string& tag);

}  // namespace orvalinth_peers
