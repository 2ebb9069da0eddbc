#pragma once
// Sweeping a placed profile along a path of straight pieces and circular arcs. The path is built
// piece by piece by the object layer, or fitted in one step along a placed planar profile
// (Path::along), whose curves become biarcs within a tolerance.
//
// A sweep is built piece by piece: a straight piece is an extrusion between two planes (mitred
// where two straight pieces meet at a corner), an arc a revolve about the arc's axis. The pieces'
// faces are then carried into one builder, leaving out the caps on the planes between pieces.
// The path must pass smoothly into and out of every arc; only straight pieces meet at corners.

#include <functional>
#include <variant>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::along {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using profile::Profile;

using Swept = orvalinth::Result<TrimmedBrep, BuildError>;

// A straight piece from the current point to `to`.
struct Line {
  Vec3 to;
  bool operator==(const Line&) const = default;
};

// The current point turned about the line through `centre` along `axis` (any length above
// 1e-30) by `angle` radians, right-handedly about the axis. Its radius is the current point's
// distance from the centre; the end is not stored.
struct Arc {
  Vec3 centre;
  Vec3 axis;
  double angle = 0;
  bool operator==(const Arc&) const = default;
};

// Tag 0 a straight piece, 1 an arc.
using Piece = std::variant<Line, Arc>;

struct Path;
using Fitted = orvalinth::Result<Path, BuildError>;

// A chain in space: each piece starts where the one before ends, the first at `start`. Nothing
// is validated while a path is built; the sweeps check the pieces as they go.
struct Path {
  std::vector<Piece> pieces;
  Vec3 start{0, 0, 0};

  // The path traced by the profile placed by the frame (profile point (u, v) at origin + u x +
  // v y): lines and arcs carried over, other curves fitted by biarcs within `tolerance`. Unless
  // `open`, a profile ending away from its start gets a straight piece back to it.
  static Fitted along(const Profile& profile, const Frame& frame, bool open, double tolerance);
};

// A 2-D working piece of a fitted path, in the profile's plane.
struct Span {
  bool arc = false;
  bool ccw = false;  // arcs: counter-clockwise from the current point to `to`
  Vec2 to{0, 0};
  Vec2 centre{0, 0};  // arcs only
};

// Appends the spans replacing the part of the planar Bezier between t0 and t1: two per accepted
// interval (each a line or an arc), halving the interval at most 12 times. Only x and y count.
void fit_biarcs(const RationalBezier& bezier, double t0, double t1, double tolerance, unsigned depth,
                std::vector<Span>& out);

// The unit direction in which the piece leaves its current point `at`; refuses a piece of no
// length, an arc of no axis or radius, and an arc whose centre is not square across from `at`.
orvalinth::Result<Vec3, BuildError> tangent_at(const Vec3& at, const Piece& piece);

// A closed solid: the closed profile swept along the path.
Swept sweep(const Profile& profile, const Frame& frame, const Path& path);
// The sheet swept by the outer loop alone, without caps.
Swept sweep_open(const Profile& profile, const Frame& frame, const Path& path);
// A rod (thickness 0) or a tube of the radius, its wall `thickness` thick, along the path.
Swept pipe(const Path& path, double radius, double thickness);
Swept sweep_with(const Profile& profile, const Frame& frame, const Path& path, bool open);

// A copy of the profile with every point sent through the map; with `reverses` (a map that turns
// the plane over), every arc's turning sense is flipped too.
Profile map_profile(const Profile& profile, const std::function<Vec2(const Vec2&)>& map, bool reverses);

}  // namespace orvalinth_dravelmont::along
