// Triangle corners of an STL file (binary, or ASCII when the binary size does not fit), three per
// triangle, for the bench tools that measure a peer's exported mesh by our own code. No tests,
// no checks beyond the size: the files are the peers' own output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace bench_stl {

inline std::optional<std::vector<std::array<double, 3>>> read_corners(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::array<double, 3>> corners;
  if (bytes.size() >= 84) {
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    if (84 + static_cast<std::uint64_t>(count) * 50 == bytes.size()) {
      corners.reserve(3 * static_cast<std::size_t>(count));
      for (std::uint32_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) {
          float xyz[3];
          std::memcpy(xyz, bytes.data() + 84 + static_cast<std::size_t>(t) * 50 + 12 + k * 12, 12);
          corners.push_back({xyz[0], xyz[1], xyz[2]});
        }
      return corners;
    }
  }
  std::size_t at = 0;
  while ((at = bytes.find("vertex", at)) != std::string::npos) {
    at += 6;
    char* end = nullptr;
    std::array<double, 3> p{};
    p[0] = std::strtod(bytes.c_str() + at, &end);
    p[1] = std::strtod(end, &end);
    p[2] = std::strtod(end, &end);
    at = static_cast<std::size_t>(end - bytes.c_str());
    corners.push_back(p);
  }
  return corners;
}

}  // namespace bench_stl
