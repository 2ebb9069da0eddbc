#pragma once
// Splitting a solid by a plane, a flat sheet or a closed tool solid into the bodies on either
// side, and the lumps of a body: its connected pieces, faces joined through shared edge ids. The
// booleans do the cutting; a plane becomes a cube standing on it that reaches past the solid.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::split {

using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::progress::ProgressFn;

// What a solid is split by: the plane of a frame (through its origin, normal z) or a closed solid.
using Tool = std::variant<Frame, const TrimmedBrep*>;
// A closed tool is a solid, a flat sheet gives the plane of its first face; anything else is
// refused as curved.
orvalinth::Result<Tool, BuildError> tool_of(const TrimmedBrep& tool);

// One side of a cut: a body, nothing (the side is empty), or an error.
using Side = std::variant<TrimmedBrep, std::monostate, BuildError>;

// The part of the solid on the side the plane's normal points to (side 0) or the other (side 1).
Side plane_side(const TrimmedBrep& solid, const Frame& plane, int side, const ProgressFn& progress,
                double tolerance);

using Bodies = orvalinth::Result<std::vector<TrimmedBrep>, BuildError>;

// The lumps of both sides, the first side's first; refused when a side is empty.
Bodies sides(Side first, Side second, std::string_view tool_name);

// The bodies of both sides of a plane or a flat sheet (the normal's side first) or of a closed
// tool (outside first).
Bodies split_with(const TrimmedBrep& solid, const TrimmedBrep& tool, const ProgressFn& progress, double tolerance);
Bodies split_by_plane_with(const TrimmedBrep& solid, const Frame& plane, const ProgressFn& progress, double tolerance);

// The body's lumps as bodies of their own (one copy of the body when it has one lump or none).
std::vector<TrimmedBrep> lumps(const TrimmedBrep& body);

// The faces grouped by lump: groups in the order of their smallest face, each listing its faces
// in ascending order. A face whose trims carry no edge id is a lump of its own; a body without
// faces has none.
std::vector<std::vector<std::uint64_t>> lump_faces(const TrimmedBrep& body);

}  // namespace orvalinth_dravelmont::split
