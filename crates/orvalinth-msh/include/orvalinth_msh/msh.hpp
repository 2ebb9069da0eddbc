#pragma once
// Gmsh MSH 4.1, ASCII (file type 0, data size 8). A node mesh is written as one surface entity
// holding every position as a node (tag = index + 1) and every triangle whose three indices are
// below the position count as a 3-node triangle (tags from 1). Coordinates are in the shortest
// scientific form (1e0, 5e-1, -0e0, NaN, inf).

#include "orvalinth/registry.hpp"

namespace orvalinth_msh {

class MshWriter final : public orvalinth::MeshWriter {
 public:
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> write_mesh(const orvalinth::Mesh& mesh,
                                                                     orvalinth::ByteSink& out) const override;
  std::string extension() const override { return "msh"; }
  bool is_binary() const override { return false; }
};

// Registers MshWriter as "msh".
void register_writers(orvalinth::MeshWriterRegistry& registry);

}  // namespace orvalinth_msh
