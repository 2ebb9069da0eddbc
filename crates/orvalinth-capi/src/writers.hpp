#pragma once
// The mesh writers of the saving calls.

#include <memory>

#include "orvalinth/registry.hpp"

namespace orvalinth_capi {

// A fresh registry holding the six mesh writers under their names ("stl", "stl-ascii", "msh",
// "glb", "gltf", "obj").
std::unique_ptr<orvalinth::MeshWriterRegistry> mesh_writers();

// A writer that is not part of this build yet: its write fails with a write error saying so.
std::unique_ptr<orvalinth::MeshWriter> pending_writer(std::string label, std::string extension, bool binary);

}  // namespace orvalinth_capi
