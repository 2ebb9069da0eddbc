#pragma once
// Raising planar faces into prisms, and packing several bodies into one B-rep.
//
// `extrude_faces` rebuilds the boundary of every planar face as a profile in the face's own plane
// (exact lines, arcs and spline pieces where the face's trims carry them, straight runs between
// stored points otherwise) and sweeps it along the plane's z axis over the height: one prism per
// face, all in one B-rep. `append` moves the tables of one body behind another's, renumbering
// every index, so that one B-rep holds several bodies.

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::lift {

using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_brep::TrimmedBrep;

// The prisms of every planar face from its plane to `height` along the plane's z axis (below the
// plane for a negative height; the face's reversed flag plays no part), one body per face.
orvalinth::Result<TrimmedBrep, BuildError> extrude_faces(const TrimmedBrep& body, double height);

// Appends `other` to `target`: its tables after the target's, its edge ids above the target's
// largest, its indices shifted by the target's table sizes. The target's bounds are cleared.
void append(TrimmedBrep& target, TrimmedBrep other);

// The stretch of a curve in the face frame (z = 0) from t0 to t1 (from t1 to t0 when `reversed`)
// as a start point and profile segments: a line, an arc, or cubic free-form pieces.
orvalinth::Result<std::pair<Vec2, std::vector<profile::Segment>>, BuildError> curve_segments(const Curve& curve,
                                                                                             bool reversed, double t0,
                                                                                             double t1);

// De Casteljau split of homogeneous control points at t: (left points, right points).
std::pair<std::vector<std::array<double, 4>>, std::vector<std::array<double, 4>>> split(
    const std::vector<std::array<double, 4>>& points, double t);

// The parameter of the point (x, y) on a curve in the face frame; none for kinds without one.
std::optional<double> param_on(const Curve& curve, double x, double y);

}  // namespace orvalinth_dravelmont::lift
