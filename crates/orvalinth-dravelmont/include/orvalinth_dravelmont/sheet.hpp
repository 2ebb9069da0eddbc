#pragma once
// Open sheets: bodies whose faces need not close into a solid. A body without some of its faces
// (`drop_faces`, `kept`), one face of a body on its own (`face_sheet`) and a planar face from a
// placed profile (`face`). Every operation reads its inputs and returns a new body.
//
// Copies keep the source's surface, curve, pcurve and edge-point tables whole, so the indices held
// by the kept faces and trims stay valid unchanged; only the trim, loop and face tables are
// rebuilt, numbered in the order of the kept faces.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::sheet {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;

using Sheet = orvalinth::Result<TrimmedBrep, BuildError>;

// The body without the listed faces (indices may repeat, in any order). Refused, under `name`,
// for an index beyond the faces ("{name}: no face {i} -- the solid has {n} (0 to {n - 1})") and
// when nothing is left ("{name}: dropping every face leaves nothing").
Sheet kept(const TrimmedBrep& body, std::span<const std::uint64_t> faces, std::string_view name);

// kept under the name "drop_faces".
Sheet drop_faces(const TrimmedBrep& body, std::span<const std::uint64_t> faces);

// The body reduced to face `face`, with all of its loops.
Sheet face_sheet(const TrimmedBrep& body, std::uint64_t face);

// A one-face planar sheet of the profile placed by the frame (axes taken as given). The outer
// loop winds counter-clockwise seen from the tip of the frame's z axis, holes the other way. An
// open profile is closed by a straight side; an arc whose end is its start is a whole circle.
Sheet face(const profile::Profile& profile, const Frame& frame);

// The part of the sheet inside (or outside) the closed tool solid, cut along the tool's surface
// by the booleans' split.
Sheet trim_with(const TrimmedBrep& sheet, const TrimmedBrep& tool, bool inside, double tolerance,
                const orvalinth_brep::progress::ProgressFn& progress);

// One loop's boundary points in space with one filled curve slot per point (the exact curve from
// that point to the next), the curves appended to the builder's table; turned to wind
// counter-clockwise in the profile plane when `ccw`, clockwise otherwise, its first point kept.
std::pair<std::vector<Vec3>, CurveSlots> ring(Topology& builder, const profile::Profile& loop, const Frame& frame,
                                               bool ccw);

}  // namespace orvalinth_dravelmont::sheet
