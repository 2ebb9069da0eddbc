#pragma once
// Exact surface-surface intersection: the curves along which two exact surfaces meet, in closed
// form where the pair of kinds has one (plane with plane, cylinder, cone, sphere, extrusion or
// torus; two equal cylinders whose axes cross) and traced by marching otherwise (any pair with a
// cylinder, cone, sphere or torus). Also the point-to-curve distance, the joining of cubic pieces
// into one NURBS curve, isocurves of every surface kind, and the axial windows that bound the
// seeding of cylinders and cones.
//
// Nothing here fails or reports: what cannot be done gives an empty list or an absent value.
// Every function is pure; any number of threads may call them at once.
//
// Conventions shared by every construction:
// - `reach` is the half length given to unbounded straight lines (centred on the point of the
//   line nearest the origin) and bounds how far a trace may stray; callers pass twice the larger
//   of 1 and their operands' distance from the origin.
// - `tolerance` is the accuracy goal of traced curves; closed forms do not use it.
// - Circles and ellipses come with the range (0, 2 pi); every NURBS result made by `chain` is a
//   cubic whose pieces span [j, j + 1] and meet with continuity of position only.

#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_dravelmont::intersect {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;

// An interval (lo, hi) of a cylinder's or cone's axial parameter v.
using Window = std::pair<double, double>;

// Per input surface, the axial range over which a cylinder or cone is seeded for marching;
// ignored for other kinds and by the closed forms. Absent means (-reach, +reach), which only
// serves surfaces near the origin: callers should build windows from the faces' triangles
// (axial_window).
struct AxialWindows {
  std::optional<Window> a;
  std::optional<Window> b;
};

// The window of a cylinder or cone over the given points (for a face, all corners of its
// triangles that take part): the range of their axial positions, widened on both sides by
// max(0.1 x its length, 10 x tolerance). Absent for other kinds and when no point is finite.
std::optional<Window> axial_window(const Surface& surface, std::span<const Vec3> points, double tolerance);

// The exact curves along which a and b meet (see the conventions above). Closed forms first, the
// quadric march for pairs with an implicit surface, nothing for two free-form surfaces or a plane
// with a NURBS, revolution or sum surface.
std::vector<Curve> intersections_within(const Surface& a, const Surface& b, const AxialWindows& windows, double reach,
                                        double tolerance);

// The single-curve cases with at least one plane: plane with plane (a Line of half length reach),
// or plane_and of the plane and the other surface; absent otherwise.
std::optional<Curve> intersection(double reach, const Surface& a, const Surface& b);

// The lines in which a plane cuts a cylinder whose axis lies parallel to it (|n . axis| < 1e-6):
// none, one where it touches, or two (first at the offset -1 along n x axis).
std::vector<Curve> parallel_axis_lines(const Frame& plane, const Surface& cylinder, double reach);

// The section of a plane with a cylinder (circle or ellipse), a cone (circle or ellipse; open
// sections and the apex give nothing), a sphere (circle) or an extrusion (the projected profile);
// nothing for other kinds.
std::optional<Curve> plane_and(const Frame& plane, const Surface& surface);

// An affine map of points.
using PointMap = std::function<Vec3(const Vec3&)>;

// The curve carried exactly through an affine map: a Line as a Line, any other curve as its
// Bezier pieces with mapped control points joined by chain; absent without pieces.
std::optional<Curve> mapped(const Curve& curve, const PointMap& map);

// The two planes holding the intersection of two cylinders of equal radius whose axes cross: the
// first normal to the difference of the axes, the second to their sum; absent when the radii
// differ, the axes are parallel or they miss each other.
std::optional<std::pair<Frame, Frame>> twin_planes(double radius_a, double radius_b, const Frame& frame_a,
                                                   const Frame& frame_b);

// A signed function that is zero on a surface, negative inside and positive outside.
class Implicit {
 public:
  double operator()(const Vec3& p) const;

 private:
  friend std::optional<Implicit> implicit(const Surface& surface);
  enum class Kind { cylinder, cone, sphere, torus };
  Kind kind_ = Kind::sphere;
  Vec3 origin_, axis_;
  double radius_ = 0, minor_ = 0, slope_ = 0;
};

// The implicit function of a cylinder, cone, sphere or torus; absent for other kinds.
std::optional<Implicit> implicit(const Surface& surface);

// The curves of two surfaces of which at least one has an implicit form, found by seeding sign
// changes on parameter lines and marching each unused seed into a closed curve (or an open one
// between parameter boundaries).
std::vector<Curve> quadric_pair(const Surface& a, const Surface& b, const AxialWindows& windows, double reach,
                                double tolerance);

enum class WalkOutcome { closed, boundary, failed };

struct Walked {
  WalkOutcome outcome = WalkOutcome::failed;
  std::vector<RationalBezier> pieces;
};

// Marches the intersection of a and b from `start` along `direction` in cubic pieces that follow
// both surfaces within tolerance / 2; ends when it closes on its start (if allowed), stops at a
// parameter boundary, strays past 2 x reach, loses its step away from a boundary or reaches 20000
// pieces.
Walked walk(double reach, double tolerance, const Surface& a, const Surface& b, const Vec3& start,
            const Vec3& direction, bool closing_allowed);

// The exact curves in which a plane cuts a torus: circles across or through the axis, traced
// closed NURBS curves in every other position.
std::vector<Curve> plane_torus(double major, double minor, double tolerance, const Frame& plane, const Frame& torus);

// The curve a surface traces with one parameter held (v_held: v is held and the curve runs in u)
// over the running range between bound0 and bound1 (for lines and circles; the free-form kinds
// give their whole isocurve). A held value outside the domain of a closed direction is wrapped.
std::optional<Curve> isocurve(const Surface& surface, bool v_held, double value, double bound0, double bound1);

// One cubic NURBS curve through the pieces in order (knots 0,0,0,0, 1,1,1, ..., n,n,n,n), the
// weights of each piece scaled to agree with its predecessor at the shared point; absent without
// pieces or with a weight that is not positive.
std::optional<Curve> chain(std::span<const RationalBezier> pieces);

// The distance from a point to a curve: a Line as its segment, a Circle over its stored range, a
// NURBS curve by its nearest parameter, other kinds through their Bezier pieces; absent when the
// curve has no pieces.
std::optional<double> distance_to(const Curve& curve, const Vec3& point);

}  // namespace orvalinth_dravelmont::intersect
