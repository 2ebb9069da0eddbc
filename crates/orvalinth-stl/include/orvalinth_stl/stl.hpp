#pragma once
// STL: triangles with facet normals only. Binary (80-byte header "orvalinth-stl (binary)", a
// u32 facet count, 50 bytes per facet) when the writer has no solid name, ASCII otherwise.

#include <optional>
#include <string>

#include "orvalinth/registry.hpp"

namespace orvalinth_stl {

class StlWriter final : public orvalinth::MeshWriter {
 public:
  StlWriter() = default;  // binary
  explicit StlWriter(std::string solid_name) : solid_(std::move(solid_name)) {}

  // Writes every triangle whose three indices are below the vertex count, in index order, with
  // its unit facet normal ((0, 0, 0) for a degenerate one). The first failed write stops the
  // output; what was handed over stays in the sink.
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> write_mesh(const orvalinth::Mesh& mesh,
                                                                     orvalinth::ByteSink& out) const override;
  std::string extension() const override { return "stl"; }
  bool is_binary() const override { return !solid_.has_value(); }

 private:
  std::optional<std::string> solid_;
};

// Registers a binary writer as "stl" and an ASCII writer with the solid name "orvalinth" as
// "stl-ascii".
void register_writers(orvalinth::MeshWriterRegistry& registry);

}  // namespace orvalinth_stl
