#pragma once
// Gmsh MSH 4.1 ASCII of FEM surface meshes with their topology kept: a point entity per B-rep
// vertex with a position, a curve entity per B-rep edge (seams lie inside their face and get
// none), a surface entity per face slot, a volume when the surface is closed, a named physical
// group for each, nodes filed under the entity they lie on, and point, line and triangle
// elements. Node tags are node index + 1; coordinates are in the shortest scientific form.

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth_brep/fem.hpp"

namespace orvalinth_msh {

using orvalinth_brep::fem::FemMesh;

// The refusal of a mesh claiming more faces than it has triangles and nodes together (an
// invalid-input error; nothing is written).
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> check_fem(const FemMesh& mesh);

// Writes the text to `out`; the refusal above or the sink's first failure.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write_fem(const FemMesh& mesh, orvalinth::ByteSink& out);

// The text in memory.
orvalinth::Result<std::string, orvalinth::IoErrorInfo> to_string_fem(const FemMesh& mesh);

// The text written to `path` (created or truncated, permissions 0666 less the process's mask).
// A refused mesh leaves any existing file untouched.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> save_fem(const FemMesh& mesh, const std::string& path);

}  // namespace orvalinth_msh
