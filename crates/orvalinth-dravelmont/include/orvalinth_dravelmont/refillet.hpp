#pragma once
// Taking a round or chamfer back to the sharp edges it replaced, and redoing it with a new size.
//
// A round is a fillet's cylinder bands between planes, sphere balls where bands meet and torus
// bands round a circular rim between a plane and a coaxial cylinder or cone; a chamfer is flat
// bevels between planes, flat corner facets where bevels meet and cone bevels round such a rim.
// The operations are given any one face of it, find the rest, move the points of the faces beside
// it onto the restored sharp lines, corners and rims, and assemble the faces left (weld 1e-6).
// Points are one point within 1e-6 x max(1, the largest loop-point coordinate); nearness goes
// through a grid of that size and the faces' point lists are read once.
//
// Every refusal is BuildError::refillet whose text begins with the operation's name and ": ".
// The input body is only read; the functions keep no state and may run on any thread.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::refillet {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

using Made = orvalinth::Result<TrimmedBrep, BuildError>;

// The round or chamfer containing face `face` taken back; neighbouring faces left flush merged.
Made unfillet(const TrimmedBrep& solid, Index face);
Made unchamfer(const TrimmedBrep& solid, Index face);

// The round (chamfer) taken back and its restored sharp edges rounded (bevelled) anew with the
// radius (distance), which must be positive and finite. The new round goes through the blend that
// makes a first round of those edges.
Made refillet(const TrimmedBrep& solid, Index face, double radius);
Made rechamfer(const TrimmedBrep& solid, Index face, double distance);

// A straight sharp edge restored: the infinite line through `point` along the unit `direction`.
struct SharpLine {
  Vec3 point;
  Vec3 direction;
};

// A circular sharp edge restored: its centre, unit axis and radius.
struct SharpRim {
  Vec3 centre;
  Vec3 axis;
  double radius = 0;
};

// What taking a round or chamfer back gives: its old size (radius or distance), the solid without
// it, and the sharp lines and rims it replaced.
struct SharpenedSolid {
  double size = 0;
  TrimmedBrep solid;
  std::vector<SharpLine> lines;
  std::vector<SharpRim> rims;
};

// The round (chamfer when `chamfer`) containing face `face` taken back; messages begin with `op`.
orvalinth::Result<SharpenedSolid, BuildError> sharpened(const TrimmedBrep& solid, Index face, std::string_view op,
                                                        bool chamfer);

// The rows of the solid's edge table lying on the lines (a line edge with both ends within
// 1e-7 x max(extent, 1) of one) or on the rims (a circle of the same centre, parallel axis and
// radius), in increasing order.
std::vector<Index> sharp_edges(const TrimmedBrep& solid, const std::vector<SharpLine>& lines,
                               const std::vector<SharpRim>& rims);

// Geometric routines of the take-back. Lines are a point and a unit direction.

// Whether the point lies within the tolerance of a cylinder, cone (measured square to its side)
// or sphere; false for other surfaces.
bool on_surface(const Surface& surface, const Vec3& point, double tolerance);
// Whether the point lies within the tolerance of a line (unbounded by the segment's ends), circle
// or ellipse; false for other curves.
bool on_curve(const Curve& curve, const Vec3& point, double tolerance);
// Where the line meets a sphere, cylinder or cone: of the two crossings the one nearer the hint's
// position along the line; none for other surfaces, a line along the generators, no crossing, or
// a crossing on a cone's mirrored sheet.
std::optional<Vec3> pierce(const Surface& surface, const Vec3& point, const Vec3& direction, const Vec3& hint);
// The point where two lines cross (their closest points within 1e-6 x max(1, |pa| + |pb|)); none
// for parallel or skew lines.
std::optional<Vec3> crossing(const Vec3& pa, const Vec3& da, const Vec3& pb, const Vec3& db);
// Appends, in order from `first` to `second` (neither included), points where the plane through
// both with normal `normal` meets the surface, halving until every chord lies within `step` of
// the surface or ten levels deep (at most 1023 points).
void walk_meeting(const Surface& surface, const Vec3& normal, const Vec3& first, const Vec3& second, Index depth,
                  std::vector<Vec3>& out, double step);
// The distance of the point from the axis line through `origin` along the unit `axis`.
double axis_distance(const Vec3& origin, const Vec3& axis, const Vec3& point);

}  // namespace orvalinth_dravelmont::refillet
