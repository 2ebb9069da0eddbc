#pragma once
// Lumps: the connected pieces of a body, faces joined through shared edge ids.

#include <cstdint>
#include <vector>

#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont::split {

using orvalinth_brep::TrimmedBrep;

// The faces grouped by lump: groups in the order of their smallest face, each listing its faces
// in ascending order. A face whose trims carry no edge id is a lump of its own; a body without
// faces has none.
std::vector<std::vector<std::uint64_t>> lump_faces(const TrimmedBrep& body);

}  // namespace orvalinth_dravelmont::split
