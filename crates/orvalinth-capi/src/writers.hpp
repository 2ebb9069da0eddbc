#pragma once
// The mesh writers of the saving calls.

#include <memory>
#include <string>

#include "orvalinth/registry.hpp"

namespace orvalinth_capi {

// A fresh registry holding the six mesh writers under their names ("stl", "stl-ascii", "msh",
// "glb", "gltf", "obj").
std::unique_ptr<orvalinth::MeshWriterRegistry> mesh_writers();

// Writes `mesh` with `writer` to the file at `path` (created or replaced). The bytes are made in
// memory first, so a writer that fails leaves no file, nor a cut one, behind.
orvalinth::Result<orvalinth::Unit, orvalinth::CadError> save_with(const orvalinth::MeshWriter& writer,
                                                                  const orvalinth::Mesh& mesh, const std::string& path);

}  // namespace orvalinth_capi
