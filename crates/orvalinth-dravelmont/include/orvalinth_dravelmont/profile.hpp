#pragma once
// The kernel's planar profile: a chain of segments in the plane of a sketch, drawn from a start
// point, with optional hole loops. It is the 2-D input of every sweep, sheet face, 2-D common and
// hit search, and the output of the builders, loop nesting, chaining, trimming, corner rounding
// and text outlines.
//
// Every segment is a step from the current point (its start, which it does not store). Positions
// on a segment are normalised parameters t in [0, 1]: linear along a line, linear in angle along
// an arc, linear over the curve's domain for the free-form kinds.
//
// Arc geometry, the same in every operation that meets an arc: the radius is |start - centre|,
// the stored end serves only for its direction from the centre; a0 = atan2(start - centre),
// a1 = atan2(to - centre), a1 grows by 2 pi while counter-clockwise and a1 <= a0 (shrinks by
// 2 pi while clockwise and a1 >= a0). An arc whose end is its start is a full circle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::crossing {

// What crosses in a profile (crossing.hpp has the tests and the texts). Hole numbers count from 0.
// The outer loop meets itself.
struct Boundary {
  bool operator==(const Boundary&) const = default;
};
// Hole `hole` meets itself.
struct Hole {
  std::uint64_t hole = 0;
  bool operator==(const Hole&) const = default;
};
// Hole `hole` meets the outer loop.
struct HoleBoundary {
  std::uint64_t hole = 0;
  bool operator==(const HoleBoundary&) const = default;
};
// Holes `first` < `second` meet.
struct Holes {
  std::uint64_t first = 0, second = 0;
  bool operator==(const Holes&) const = default;
};

}  // namespace orvalinth_dravelmont::crossing

namespace orvalinth_dravelmont::text {
struct TextStyle;
}  // namespace orvalinth_dravelmont::text

namespace orvalinth_dravelmont::profile {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Frame;

// A straight line to `to`.
struct Line {
  Vec2 to;
  bool operator==(const Line&) const = default;
};

// A circular arc about `centre` to the direction of `to`, counter-clockwise when `ccw`.
struct Arc {
  Vec2 to;
  Vec2 centre;
  bool ccw = true;
  bool operator==(const Arc&) const = default;
};

// The polynomial cubic Bezier start, c1, c2, to.
struct Bezier {
  Vec2 c1, c2, to;
  bool operator==(const Bezier&) const = default;
};

// The rational quadratic Bezier start, control, to with weights 1, weight, 1.
struct Conic {
  Vec2 control, to;
  double weight = 1.0;
  bool operator==(const Conic&) const = default;
};

// A rational B-spline whose first control point is the segment's start: `points` are the control
// points after it, `weights` (absent: all 1) one per control point including the start.
struct NurbsSegment {
  std::vector<Vec2> points;
  std::optional<std::vector<double>> weights;
  std::vector<double> knots;
  std::size_t degree = 0;
  bool operator==(const NurbsSegment&) const = default;
};

// The self-contained NURBS form of a free-form segment, the start included as control point 0.
struct Spline {
  std::vector<Vec2> points;
  std::optional<std::vector<double>> weights;
  std::vector<double> knots;
  std::size_t degree = 0;

  // The curve in the plane z = 0 (weights all 1 when absent), through NurbsCurve::make.
  NurbsCurve curve() const;
  // degree >= 1, points >= degree + 1, one weight per point, points + degree + 1 knots.
  bool is_valid() const;
};

// One step of a profile, a tagged union in the order Line, Arc, Bezier, Conic, Nurbs.
struct Segment {
  using Kind = std::variant<Line, Arc, Bezier, Conic, NurbsSegment>;
  Kind kind;

  Segment(Line s) : kind(std::move(s)) {}
  Segment(Arc s) : kind(std::move(s)) {}
  Segment(Bezier s) : kind(std::move(s)) {}
  Segment(Conic s) : kind(std::move(s)) {}
  Segment(NurbsSegment s) : kind(std::move(s)) {}
  bool operator==(const Segment&) const = default;

  // "Line", "Arc", "Bezier", "Conic" or "Nurbs".
  std::string_view kind_name() const noexcept;
  bool is_free_form() const noexcept { return kind.index() >= 2; }
  bool is_line() const noexcept { return kind.index() == 0; }
  bool is_arc() const noexcept { return kind.index() == 1; }

  // Where the segment ends, drawn from `start` (a free-form segment without stored control
  // points ends where it begins).
  Vec2 end(const Vec2& start) const noexcept;
  // The NURBS form of a free-form segment; none for lines and arcs.
  std::optional<Spline> spline(const Vec2& start) const;
  // The segment from this one's end back to `start` along the same curve.
  Segment reversed(const Vec2& start) const;
  // The same segment with its end replaced by `end`.
  Segment ending_at(const Vec2& end) const;
  // The exact part between the normalised parameters t0 < t1, as (its start, the segment); none
  // when a free-form split fails. An arc part turning less than 1e-9 rad comes back as a line
  // to the same end: its end could round onto its start and read as a full circle.
  std::optional<std::pair<Vec2, Segment>> portion(const Vec2& start, double t0, double t1) const;
  // The point at the normalised parameter t; a free-form segment whose spline is not valid
  // evaluates to its start.
  Vec2 point_at(const Vec2& start, double t) const;
  // Cubic rational Bezier pieces of the segment placed in space by `frame`. An arc's last piece
  // ends exactly at the placed `to`.
  std::vector<RationalBezier> beziers(const Vec2& start, const Frame& frame) const;
};

// The radius and the angles a0, a1 of an arc drawn from `start` (file comment).
struct ArcAngles {
  double radius, a0, a1;
};
ArcAngles arc_angles(const Vec2& start, const Arc& arc) noexcept;

// One segment evaluated at many parameters, its arc angles or spline curve prepared once; the
// same points as Segment::point_at.
class SegmentPoints {
 public:
  SegmentPoints(const Segment& segment, const Vec2& start);
  Vec2 at(double t) const;

 private:
  const Segment& segment_;
  Vec2 start_;
  ArcAngles arc_{0, 0, 0};
  std::optional<NurbsCurve> curve_;
  double u0_ = 0, u1_ = 0;
};

// What crosses in a profile.
using Crossing = std::variant<crossing::Boundary, crossing::Hole, crossing::HoleBoundary, crossing::Holes>;

// A sampled loop and whether it closes on its start.
struct Polyline {
  std::vector<Vec2> points;
  bool closed = false;
};

// The corners of a loop that rounding replaces, or all that may be rounded.
using Corners = std::optional<std::vector<std::uint64_t>>;

struct Profile;
using BuiltProfile = orvalinth::Result<Profile, BuildError>;

struct Profile {
  std::vector<Segment> segments;  // the outer loop or open chain
  std::vector<Profile> holes;     // hole loops; the operations here build holes without holes
  Vec2 start;

  // The end of the outer chain (`start` without segments).
  Vec2 end() const noexcept;
  // The start of every segment of the outer chain, in order.
  std::vector<Vec2> segment_starts() const;

  // The outer chain sampled: the start, then one point per line and `steps` points per curved
  // segment (the last of them its end); a last point equal to the first is dropped.
  std::vector<Vec2> points(std::size_t steps) const;
  // One polyline per loop that has segments, outer first, then each direct hole; a closed one
  // (end within 1e-9 x max(1, largest coordinate) of its start) ends exactly on its first point.
  std::vector<Polyline> outline(std::size_t steps) const;
  // The same with the largest step count any segment needs for `tolerance`, capped at 4096.
  std::vector<Polyline> outline_within(double tolerance) const;
  // Runs of Bezier pieces in the plane z = 0: the outer chain's (when it has pieces), then each
  // hole's, recursively.
  std::vector<std::vector<RationalBezier>> beziers() const;
  // The outer chain run backwards from its end; holes are not carried over.
  Profile reversed() const;
  // Segment `index` of a chain evaluated at t, with the chain's segment starts.
  static Vec2 point_on(std::span<const Segment> segments, std::span<const Vec2> starts, std::size_t index, double t);

  // Whether the outer loop, a hole, a hole against the outer loop or two holes cross or touch,
  // judged on 128-step samples; none when the profile is simple.
  std::optional<Crossing> crossing() const;

  // --- builders (shapes.cpp) ---
  // Width by height centred on the origin, counter-clockwise from (-w/2, -h/2).
  static Profile rect(double width, double height);
  // A stadium along x: overall length end to end, round ends of `radius`.
  static Profile slot(double centre_x, double centre_y, double length, double radius);
  // Two counter-clockwise half circles from (r, 0).
  static Profile circle(double radius);
  // lines_profile of the points.
  static Profile polygon(std::span<const Vec2> points);
  // At least three sides, the first vertex at the start angle; more than 1000000 sides refused.
  static BuiltProfile regular_polygon(std::uint64_t sides, double centre_x, double centre_y, double radius,
                                      double start_angle);
  // 2 max(points, 3) vertices alternating outer and inner radius, the first an outer tip.
  static BuiltProfile star(std::uint64_t points, double centre_x, double centre_y, double outer_radius,
                           double inner_radius, double start_angle);
  // One Nurbs segment through the control points: clamped and uniform when open, a clamped
  // periodic curve when closed.
  static BuiltProfile spline(std::span<const Vec2> points, std::size_t degree,
                             const std::optional<std::vector<double>>& weights, bool closed);
  // The profile with `hole` appended to its holes.
  static Profile with_hole(Profile profile, Profile hole);

  // --- chaining and closing (chain.cpp) ---
  // Open pieces joined end to end within `tolerance`, reversing pieces as needed.
  static BuiltProfile chain(std::span<const Profile> pieces, double tolerance);
  // The outer chain and each direct hole closed: a gap within the tolerance (default
  // 1e-9 x max(1, |coordinates| of the start and every segment end)) moves the last end onto
  // the start, a larger one adds a closing line.
  Profile closed_by(std::optional<double> tolerance) const;
  Profile close_loop() const { return closed_by(std::nullopt); }

  // --- nesting (loops.cpp) ---
  // The loop of largest area becomes the outer loop, the others its holes, in input order.
  static BuiltProfile from_loops(std::span<const Profile> loops);

  // --- trimming (sketch_trim.cpp) ---
  // The outer chain cut wherever the cutters cross or touch it, its pieces in order along it
  // (on a closed loop the piece through the start comes last); holes are left behind.
  orvalinth::Result<std::vector<Profile>, BuildError> pieces_cut_by(std::span<const Profile> cutters,
                                                                    double tolerance) const;
  // What remains when piece `index` is removed: one profile of a closed loop, up to two of an
  // open chain (the earlier part first).
  orvalinth::Result<std::vector<Profile>, BuildError> trim(std::span<const Profile> cutters, std::uint64_t index,
                                                           double tolerance) const;

  // --- corner rounding (round.cpp) ---
  // Corners replaced by tangent arcs of `radius`: the listed corners of the outer loop, or every
  // corner between two lines of the outer loop and of each hole.
  BuiltProfile round(const Corners& corners, bool open, double radius) const;

  // --- text (text.cpp; text.hpp declares the style) ---
  // One profile per glyph shape with exact outlines: lines and Beziers, the outer loop
  // counter-clockwise, the holes clockwise.
  static orvalinth::Result<std::vector<Profile>, BuildError> text(std::string_view text,
                                                                  const ::orvalinth_dravelmont::text::TextStyle& style);
};

// The default closing tolerance of one loop: 1e-9 x max(1, |x| and |y| of its start and of every
// segment end).
double closing_tolerance(std::span<const Segment> segments, const Vec2& start) noexcept;

// The number of equal parameter steps in which the segment's chords stay within `tolerance`
// (below 1e-12, or NaN, counts as 1e-12); at least 1, 1 for a line.
std::size_t steps_within(const Segment& segment, const Vec2& start, double tolerance);

// Start at the first point, a line to each next one, and a closing line back when there are
// three points or more and the last differs from the first. No points: empty, start (0, 0).
Profile lines_profile(std::span<const Vec2> points);

// True at the first free-form segment of the chain whose spline is not valid.
bool has_invalid_spline(std::span<const Segment> segments, const Vec2& start);

// Twice the signed area of a closed ring (shoelace, closed back to its first point).
double twice_signed_area(std::span<const Vec2> ring) noexcept;

// Even-odd point in ring test (half-open in y, strictly left of the crossing).
bool inside_ring(std::span<const Vec2> ring, const Vec2& q) noexcept;

}  // namespace orvalinth_dravelmont::profile
