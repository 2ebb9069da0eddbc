#pragma once
// The six primitive solids in their fixed local position: the cuboid centred on the origin, the
// others standing on the xy-plane (the sphere and torus centred on the origin) with z as their
// axis. Each validates its dimensions in argument order (the first failing one gives
// DegenerateDimension naming the primitive and the argument), builds its faces through one
// Topology welding at 1e-6 and ends with edge merging. Curved faces are bounded by sampled rings
// of 24 points per full turn (the sphere's meridian 16 per half turn) tagged with their exact
// circles and lines. Placing a primitive elsewhere is the caller's business (transform.hpp).

#include <array>
#include <span>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::primitive {

using Built = orvalinth::Result<TrimmedBrep, BuildError>;

// Box of sides x, y, z: six planar faces, twelve straight edges.
Built cuboid(double x, double y, double z);
// Base x by y at z = 0, top of length top_x (centred) at height z; top_x of at most 1e-12 gives a
// prism with a ridge and no top face.
Built wedge(double x, double y, double z, double top_x);
// Radius r, height h: side, bottom and top faces; five edges (two half circles per rim, the seam).
Built cylinder(double r, double h);
// Base radius r, apex at height h: side and base faces.
Built cone(double r, double h);
// Radius r: one face, one seam from pole to pole, one collapsed edge at each pole.
Built sphere(double r);
// Major and minor radius (minor < major): one face, two half circles on the outer equator and two
// on the tube.
Built torus(double major, double minor);

// Adds a flat face bounded by `points`, its plane's normal the loop's Newell normal. `straight`
// gives every segment a straight-line curve; otherwise segments take the curves earlier faces
// recorded for the same edges. A loop without area gives DegenerateDimension.
orvalinth::Result<Index, BuildError> planar_face(Topology& builder, std::span<const Vec3> points, bool straight);

// One curve slot per point: slot k repeated as often as list k has points.
CurveSlots ring_curve_tags(const std::array<std::vector<Vec3>, 4>& lists,
                           const std::array<std::optional<Index>, 4>& slots);

// The four lists joined in order.
std::vector<Vec3> concat(const std::array<std::vector<Vec3>, 4>& lists);

}  // namespace orvalinth_dravelmont::primitive
