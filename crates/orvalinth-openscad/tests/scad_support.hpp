#pragma once
// Shared helpers of the OpenSCAD tests: reading a program text, its volume and its lines.

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_openscad/reader.hpp"

namespace scad_test {

// Sibling files held in memory.
class Files final : public orvalinth::neighbours::Neighbours {
 public:
  Files() = default;
  explicit Files(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  std::optional<std::string> read(std::string_view name) const override {
    auto it = files_.find(name);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

inline orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(std::string_view text,
                                                                          const Files& files = Files()) {
  return orvalinth_openscad::OpenScadReader::read(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, std::nullopt, files);
}

inline double mesh_volume(const orvalinth::Mesh& m) {
  double v = 0;
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const auto& a = m.positions[m.indices[i]];
    const auto& b = m.positions[m.indices[i + 1]];
    const auto& c = m.positions[m.indices[i + 2]];
    v += a.dot(b.cross(c));
  }
  return v / 6;
}

inline double volume(const orvalinth::CadDocument& doc) {
  double v = 0;
  for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
    if (const auto* m = doc.get_mesh(i)) v += mesh_volume(*m);
  }
  return v;
}

// The volume of a program, or NaN with the error printed when it does not read.
inline double volume_of(std::string_view text, const Files& files = Files()) {
  auto doc = read(text, files);
  if (!doc) return std::nan("");
  return volume(*doc);
}

// The diagnostics of a program that reads, or the error message as the only line.
inline std::vector<std::string> lines_of(std::string_view text, const Files& files = Files()) {
  auto doc = read(text, files);
  if (!doc) return {doc.error().message()};
  return doc->diagnostics;
}

}  // namespace scad_test
