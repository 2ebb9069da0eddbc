#pragma once
// Straight extrusion: a planar profile placed by a frame and swept along the frame's z axis
// between two planes, into a solid with two planar caps and one side wall per segment, or, in the
// open forms, into a sheet of the outer loop's walls alone. The side walls are built here too,
// for straight and (through one_segment_rim and beziers_curve) other sweeps.
//
// Sampling: every loop is sampled with 24 steps per curved segment (Profile::points); caps and
// walls sample each segment from the same points, so their vertices coincide bit for bit before
// welding and the caps take the walls' exact rim curves.

#include <span>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::extrude {

using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using profile::Profile;
using profile::Segment;

using Extruded = orvalinth::Result<TrimmedBrep, BuildError>;

// Steps per curved segment wherever a loop is sampled.
inline constexpr std::size_t sample_steps = 24;

// The plane h(x, y) = slope_x x + slope_y y + height above the frame's plane, measured along the
// frame's z axis at profile point (x, y). The flat plane at distance d is {0, 0, d}.
struct Slant {
  double slope_x = 0, slope_y = 0, height = 0;
  double h(const Vec2& p) const noexcept { return slope_x * p.x + slope_y * p.y + height; }
};

// A closed solid between the frame's plane and the plane at `height` (either sign) along z.
Extruded extrude(const Profile& profile, const Frame& frame, double height);
// A closed solid between the two slant planes.
Extruded extrude_between(const Profile& profile, const Frame& frame, const Slant& start, const Slant& end);
// The sheet of the outer loop's side walls between the frame's plane and the plane at `height`.
Extruded extrude_open(const Profile& profile, const Frame& frame, double height);
// The sheet of the outer loop's side walls between the two slant planes.
Extruded extrude_open_between(const Profile& profile, const Frame& frame, const Slant& start, const Slant& end);

// Every loop samples to three points or more; otherwise a DegenerateProfile error with the
// outer or the hole text.
orvalinth::Result<orvalinth::Unit, BuildError> require_sweepable(const Profile& profile, StaticText outer_text,
                                                                 StaticText hole_text);
// Whether the ring turns counter-clockwise (positive shoelace area); false when empty, flat or NaN.
bool is_ccw(std::span<const Vec2> points);

// --- side walls ---

// The walls of one closed loop, facing out of the solid (outer) or into the hole (not outer),
// with a closing line wall when the loop ends short of its start.
void side_walls(Topology& topology, const Frame& frame, const Profile& loop, const Slant& start, const Slant& end,
                bool outer);
// A planar quadrilateral; no face for a line shorter than 1e-12.
void line_wall(Topology& topology, const Frame& frame, const Slant& start, const Slant& end, bool forward,
               const Vec2& from, const Vec2& to);
// A cylinder face; `segment` must be an arc.
void arc_wall(Topology& topology, const Frame& frame, const Segment& segment, const Slant& start, const Slant& end,
              bool forward, const Vec2& from);
// An extrusion face along the frame's z; `segment` must have a spline form.
void curve_wall(Topology& topology, const Frame& frame, const Segment& segment, const Slant& start, const Slant& end,
                bool forward, const Vec2& from);

// The samples of one segment from `from`: its start, then its points, the last its end.
std::vector<Vec2> one_segment_rim(const Segment& segment, const Vec2& from);
// Cubic rational Bezier pieces joined into one NURBS curve, piece k over parameters k - 1 to k.
orvalinth::nurbs::curve::NurbsCurve beziers_curve(std::span<const orvalinth::bezier::RationalBezier> pieces);

}  // namespace orvalinth_dravelmont::extrude
