#pragma once
// The openNURBS surface classes a B-rep's surface table holds: NURBS, plane, revolution and
// sum surfaces, each decoded to the core's exact surface.

#include <optional>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_rhino3dm/archive.hpp"

namespace orvalinth_rhino3dm::surface {

// The decoded surface; nothing for another class or a record that fails to decode.
std::optional<orvalinth::nurbs::geometry::Surface> surface(const Uuid& cls, Archive data);

}  // namespace orvalinth_rhino3dm::surface
