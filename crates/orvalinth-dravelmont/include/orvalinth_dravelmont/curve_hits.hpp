#pragma once
// Where two planar profiles meet within a tolerance: points where their curves cross or touch,
// and stretches along which they run together. Lines and arcs meet in closed form; a pair with a
// free-form segment is sampled, its chords culled through a box tree, and the contacts refined by
// Newton steps, walks along the curves and bisection on the tangents.
//
// Places on a profile number the outer loop 0 and hole k as k (a hole without segments still
// takes its number); positions are normalised segment parameters in [0, 1].

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::curve_hits {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using profile::Profile;

// A place on a profile.
struct ProfileSpot {
  std::uint64_t loop = 0, segment = 0;
  double t = 0;
  bool operator==(const ProfileSpot&) const = default;
};

// A place on the other operand of a hit: on a profile (tag 0) or on a solid's face (tag 1).
struct OnProfile {
  std::uint64_t loop = 0, segment = 0;
  double t = 0;
  bool operator==(const OnProfile&) const = default;
};
struct OnFace {
  std::uint32_t face = 0;
  double u = 0, v = 0;
  bool operator==(const OnFace&) const = default;
};
using Spot = std::variant<OnProfile, OnFace>;

// One result on the profile "here" (the first operand) against "other".
struct Hit {
  // A stretch where the curves run together; from_here.t <= to_here.t on one segment.
  struct Run {
    Spot from_other, to_other;
    Vec3 from, to;
    ProfileSpot from_here, to_here;
  };
  // A crossing (touch false) or a tangent contact (touch true).
  struct Point {
    Spot other;
    Vec3 point;
    ProfileSpot here;
    bool touch = false;
  };
  std::variant<Run, Point> kind;

  // from_here of a run, here of a point.
  const ProfileSpot& spot() const noexcept;
};

// What one segment pair yields; parameters clamped to [0, 1], a run's a ascending.
struct Meet {
  struct Point {
    bool touch = false;
    double ta = 0, tb = 0;
  };
  struct Run {
    double a_from = 0, a_to = 0, b_from = 0, b_to = 0;
  };
  std::variant<Point, Run> kind;
};

// One segment prepared for hit tests, evaluated at normalised parameters.
struct Shape {
  struct Line {
    Vec2 from, to;
  };
  struct Arc {
    Vec2 centre;
    double radius = 0, start = 0, sweep = 0;  // sweep signed, positive counter-clockwise
  };
  // Control points relative to `offset` (the segment's start); [t0, t1] the curve's domain.
  struct Free {
    NurbsCurve curve;
    Vec2 offset;
    double t0 = 0, t1 = 0;
  };
  std::variant<Line, Arc, Free> kind;

  bool is_free() const noexcept { return kind.index() == 2; }
  Vec2 point(double t) const;
  // The derivative; a central difference of step 1e-6 for a free-form segment.
  Vec2 d(double t) const;
  // The parameter nearest to p (lines by projection, arcs by the angle rule, free-form from the
  // nearest sample by Newton steps).
  double nearest(const Vec2& p) const;
  // N + 1 samples at t = i / N, the last at exactly 1.
  std::vector<std::pair<double, Vec2>> samples() const;
  // Whether point(t) lies within the tolerance of point(0), else of point(1), with the distance.
  std::pair<bool, double> near_end(double t, double tolerance) const;
};

// The angle rule of an arc before clamping: the parameter of p's angle, the wrapped candidate
// taken when it lies nearer past the start than the plain one past the end.
double arc_parameter(const Shape::Arc& arc, const Vec2& p) noexcept;

// A shape with its address and bounding box (an arc's box is its whole circle).
struct Side {
  Shape shape;
  std::uint64_t loop = 0, segment = 0;
  Vec2 min, max;
};

using Hits = orvalinth::Result<std::vector<Hit>, BuildError>;

// The hits of profile a against profile b, sorted stably by their spot on a.
Hits profile_hits(const Profile& a, const Profile& b, double tolerance);
// The profile's segments prepared, outer loop first; a free-form segment without a valid NURBS
// form is refused.
orvalinth::Result<std::vector<Side>, BuildError> sides(const Profile& profile);
// The meets of one segment pair, end contacts and near-end touches included.
std::vector<Meet> meet(const Shape& a, const Shape& b, double tolerance);

// The foot of the perpendicular from p, by at most 8 Newton steps from t0.
double foot_at(const Shape& shape, const Vec2& p, double t0);
double foot(const Shape& a, const Shape& b, double ta, double tb0);
// Whether the 7 inner eighths of a between the parameters lie within the tolerance of b.
bool within_along(const Shape& a, const Shape& b, double t_from, double t_to, double tolerance);
// Whether b passes from one side of a's tangent line to the other at the hit.
bool changes_side(const Shape& a, const Shape& b, double ta, double tb, double tolerance);

// Exact meets: line with line, line with arc (the line first), arc with arc.
std::vector<Meet> line_line(const Shape::Line& a, const Shape::Line& b, double tolerance);
std::vector<Meet> line_arc(const Shape::Line& a, const Shape::Arc& b, double tolerance);
std::vector<Meet> arc_arc(const Shape::Arc& a, const Shape::Arc& b, double tolerance);
// The numerical meet of a pair with a free-form shape.
std::vector<Meet> free_meet(const Shape& a, const Shape& b, double tolerance);

// A box tree over a polyline's chords: node 1 the root, node k's children 2k and 2k + 1.
struct Chords {
  struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  static void build(std::vector<Box>& nodes, const std::vector<std::pair<double, Vec2>>& samples, std::size_t node,
                    std::size_t lo, std::size_t hi);
  // Appends, in increasing order, every chord whose leaf box overlaps the query (touching counts).
  static void visit(const std::vector<Box>& nodes, std::size_t node, std::size_t lo, std::size_t hi, const Box& query,
                    std::vector<std::size_t>& out);
};

// A walk of W along its parameter from t with O's companion parameter u.
struct Walked {
  double t = 0, u = 0, length = 0;
  bool ends = false;
};
Walked walk(const Shape& w, const Shape& o, double t, double u, double step, double tolerance);

// The stretch where W and O run together around (t, u).
struct Stretch {
  double w_from = 0, w_to = 0, o_from = 0, o_to = 0, length = 0;
  bool ends = false, close = false;
};
Stretch stretch(double tolerance, const Shape& w, const Shape& o, std::size_t n, double t, double u);

}  // namespace orvalinth_dravelmont::curve_hits
