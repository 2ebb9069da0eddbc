#pragma once
// Straight extrusion: a planar profile placed by a frame and swept along the frame's z axis
// between two planes, into a solid with two planar caps and one side wall per segment, or, in the
// open forms, into a sheet of the outer loop's walls alone. The side walls are built here too,
// for straight and (through one_segment_rim and beziers_curve) other sweeps.
//
// Sampling: every loop is sampled with 24 steps per curved segment (Profile::points); caps and
// walls sample each segment from the same points, so their vertices coincide bit for bit before
// welding and the caps take the walls' exact rim curves.

#include <array>
#include <optional>
#include <span>
#include <utility>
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

// --- tapered extrusion ---

// The part of a tapered top that belongs to the stretch [t0, t1] of one bottom segment's
// parameter: an apex (the top shrunk to one point there) or a run of top segments beginning at
// `start`, meeting at the bottom parameters `params` (one more than the segments).
struct Span {
  bool apex = false;
  Vec2 point{0, 0};  // the apex
  std::vector<Segment> segments;
  std::vector<double> params;
  Vec2 start{0, 0};
  double t0 = 0, t1 = 1;
};

// A loop moved sideways: its segments, its start, and the spans of every segment walked.
struct Offset {
  std::vector<Segment> segments;
  Vec2 start{0, 0};
  std::vector<std::vector<Span>> spans;
};

// A closed solid whose loops grow (taper > 0, outer loop outward, holes inward) or shrink by
// height tan(taper) from the profile to the far end; a zero taper is a straight extrusion.
Extruded extrude_tapered(const Profile& profile, const Frame& frame, double height, double taper);
// The sheet of the outer loop's tapered walls, offset to the right of its direction of travel
// for a positive taper.
Extruded extrude_open_tapered(const Profile& profile, const Frame& frame, double height, double taper);

// One loop offset by `distance` along each segment's right-hand normal: lines and arcs exactly,
// cubic Beziers by samples with the folds of a strong inward offset cut away and refitted.
orvalinth::Result<Offset, BuildError> offset_walk(double distance, const Profile& loop, bool closed);
// The spans of one run of consecutive cubic Beziers of the loop (segment indices `run`), given
// the loop's vertices and offset vertices.
orvalinth::Result<std::vector<std::vector<Span>>, BuildError> offset_beziers(const Profile& loop,
                                                                             std::span<const Vec2> vertices,
                                                                             std::span<const Vec2> offsets,
                                                                             double distance,
                                                                             std::span<const std::size_t> run,
                                                                             bool closed);

// The walls of one closed loop between the bottom loop on the base frame's plane and its top at
// `height`, facing out of the solid (outer) or into the hole.
orvalinth::Result<orvalinth::Unit, BuildError> tapered_walls(Topology& topology, const Frame& base,
                                                             const Profile& bottom, const Profile& top,
                                                             const std::vector<std::vector<Span>>& spans,
                                                             double height, bool outer);
orvalinth::Result<orvalinth::Unit, BuildError> tapered_walls_walk(Topology& topology, const Frame& base,
                                                                  const Profile& bottom, const Profile& top,
                                                                  const std::vector<std::vector<Span>>& spans,
                                                                  double height, bool forward, bool close);

// The top of a tapered Bezier wall: an apex, or offset pieces (each its start and its segment)
// meeting at the Bezier's parameters `params`.
struct BezierTop {
  std::optional<Vec2> apex;
  std::vector<std::pair<Vec2, Segment>> pieces;
  std::vector<double> params;
};
// The ruled wall of the Bezier (start, c1, c2, to) between t0 and t1 on the frame's plane and
// its top at `height`.
void bezier_wall(Topology& topology, const Frame& frame, const std::array<Vec2, 4>& bezier, const BezierTop& top,
                 double t0, double t1, double height, bool forward);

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
