#pragma once
// Sweep paths and the sweeps along them through the object layer. A path is built piece by piece
// from a start point (straight pieces and arcs in space, checked only for finite numbers here;
// the sweeps check their geometry as they use them) or fitted along a placed profile in one step.
// `sweep`, `sweep_open` and `pipe` read the path and return a new solid with no paint and no
// name; kernel failures reach the caller as "{op}: {text}" (see `solid::once`).

#include <cstddef>

#include "orvalinth_dravelmont/along.hpp"
#include "orvalinth_dravelmont_abi/profile.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::sweep {

using Path = orvalinth_dravelmont::along::Path;

// "sweep_path_begin: the start is not finite".
Made<Path> sweep_path_begin(double x, double y, double z);
// Appends a straight piece; "sweep_path_line_to: a coordinate is not finite" leaves the path as
// it was.
Made<std::monostate> sweep_path_line_to(Path& path, double x, double y, double z);
// Appends an arc (centre, axis direction, angle); "sweep_path_arc: a value is not finite" leaves
// the path as it was.
Made<std::monostate> sweep_path_arc(Path& path, double cx, double cy, double cz, double ax, double ay, double az,
                                    double angle);
// The path along the profile placed by the 12 frame numbers; failures begin with "along".
Made<Path> sweep_path_along(const Profile& profile, const double* frame, std::size_t frame_count, bool open,
                            double tolerance);

// The profile placed by the 12 frame numbers swept along the path: a closed solid, or the sheet
// of its outer loop.
Made<Solid> sweep(const Profile& profile, const double* frame, std::size_t frame_count, const Path& path);
Made<Solid> sweep_open(const Profile& profile, const double* frame, std::size_t frame_count, const Path& path);
// A rod (thickness 0) or tube of the radius along the path.
Made<Solid> pipe(const Path& path, double radius, double thickness);

}  // namespace orvalinth_dravelmont_abi::sweep
