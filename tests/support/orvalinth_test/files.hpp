#pragma once
// Reading a whole file into a string, for tests that feed real files to readers and writers.

#include <fstream>
#include <iterator>
#include <string>

namespace orvalinth_test {

// The file's bytes; empty when it cannot be opened.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvalinth_test
