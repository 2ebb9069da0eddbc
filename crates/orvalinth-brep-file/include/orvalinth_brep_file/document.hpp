#pragma once
// A whole scene as BRep text: every drawn copy of every node that carries an exact body.

#include <optional>
#include <string>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/write.hpp"

namespace orvalinth_brep_file::document {

using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;

// The BRep text of every placement of the document (instances expanded), each at its world
// placement. A node's body is its exact B-rep when it has one, else the one assembled from its
// GPU surfaces; a node with neither (a mesh) is skipped, and a scene with no body at all gives
// `MeshOnly`. Other refusals are the body writer's.
write::Written<std::string> write_document(const orvalinth::CadDocument& document);

// A body assembled from GPU surfaces: one face per surface, one loop per trim loop with more than
// two points, one trim per edge run (or one for the whole loop), lifted onto the surface. None
// when no face comes out.
std::optional<TrimmedBrep> brep_of(const std::vector<orvalinth::gpu_surface::GpuSurface>& surfaces);

// Appends a straight trim from a to b (stored points only: no curve, no edge id); its index.
std::uint64_t straight_trim(TrimmedBrep& body, const Vec3& a, const Vec3& b);

}  // namespace orvalinth_brep_file::document
