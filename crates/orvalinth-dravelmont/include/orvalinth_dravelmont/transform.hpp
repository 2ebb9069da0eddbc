#pragma once
// Rigid moves, mirroring and uniform scaling of solids. Each operation works on a copy; the input
// is never changed. Failures: a direction too short to normalise (DegenerateDirection), a scale
// factor that is not positive and finite (DegenerateDimension), a conic parameter-space trim that
// cannot scale exactly (NoExactScale) and geometry the body transform has no recipe for
// (UnsupportedCurve with the refusal text).
//
// Non-finite input never reaches the body: a rotation angle, an axis point, an offset or a frame
// holding an infinite or NaN number is refused as DegenerateDirection, like a direction that
// cannot be normalised.

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::transform {

using orvalinth::math::Transform;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using Moved = orvalinth::Result<TrimmedBrep, BuildError>;

// Rotation by `angle` radians about the axis through `point` along `direction` (any length above
// 1e-30): a positive angle turns counter-clockwise seen from where the direction points.
orvalinth::Result<Transform, BuildError> rotation_transform(const Vec3& point, const Vec3& direction, double angle);

Moved rotate(const TrimmedBrep& solid, const Vec3& point, const Vec3& direction, double angle);
Moved translate(const TrimmedBrep& solid, const Vec3& offset);
// Moves a solid built in the standard position into `frame`, whose axes are used as they are.
Moved place(const TrimmedBrep& solid, const Frame& frame);
// Mirrors in the plane through the frame's origin with the frame's z as normal.
Moved mirror(const TrimmedBrep& solid, const Frame& frame);
// Scales about the world origin.
Moved scale(const TrimmedBrep& solid, double factor);

}  // namespace orvalinth_dravelmont::transform
