#pragma once
// The geometry of one rounded straight edge or circular arc: where the rolling ball's centre runs,
// where the band touches each face, and the plane, surface and boundary questions the straight-edge
// blend asks while closing its bands. Pure functions of their arguments.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont::fillet {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::Index;

// What a circular arc adds to its rounding.
struct ArcData {
  Frame frame;           // the edge circle's frame: origin at its centre, z its axis
  double radius = 0;     // R, the edge circle's own radius
  double t0 = 0, t1 = 0;  // the arc's angle range in the frame
  Index plane_face = 0;  // the planar face (face a)
  double side = 1;       // the tube-centre circle has radius R + side r
};

// One rounded edge.
struct Rounding {
  std::optional<ArcData> circle;  // present for a circular arc
  Vec3 start, end;                // the edge's end points (an arc's points at t0 and t1)
  Vec3 direction;                 // unit; an arc's tangent at its middle angle, from t0 towards t1
  Index face_a = 0, face_b = 0;   // an arc's plane, then its cylinder
  Vec3 into_a, into_b;            // unit, in each face, square to the edge, away from it
  double setback = 0;             // how far each contact line lies from the edge within its face
  Vec3 centre_point;              // a point of a straight edge's tube-centre line, level with start
  bool convex = true;

  // The tube centre belonging to p: its foot on the tube-centre line, or on an arc's centre circle.
  Vec3 tube_centre(const Vec3& p, double r) const;
  // p lies on the rounded edge.
  bool holds(const Vec3& p) const;
  // p of the edge carried onto the contact line on face f.
  Vec3 moved(Index f, const Vec3& p) const;
  // An arc's unit direction from its axis towards p, square to the axis.
  Vec3 radial(const Vec3& p) const;
};

// The plane in which the bands of two straight roundings meeting at a corner are mitred, chosen
// of the two bisecting planes as the one passing nearer p and q: (point, unit normal).
std::optional<std::pair<Vec3, Vec3>> mitre_plane(const Rounding& i, const Rounding& j, const Vec3& p, const Vec3& q);

// Where the line p0 + t d meets the surface, by Newton steps from t = 0; none when a projection
// fails, the line runs along the surface or the steps end off it.
std::optional<Vec3> onto_surface(const Surface& surface, const Vec3& p0, const Vec3& d);

// Whether the new loops of a planar face still bound it as the old ones did: the same loop count
// comparison, orientation per loop, nesting, and no loop that is degenerate, crosses or touches.
bool still_bounds(const Frame& frame, std::span<const std::vector<Vec3>> old_loops,
                  std::span<const std::vector<Vec3>> new_loops);

}  // namespace orvalinth_dravelmont::fillet
