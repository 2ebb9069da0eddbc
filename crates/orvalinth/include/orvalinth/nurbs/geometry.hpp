#pragma once
// The exact curve and surface kinds of the whole system: every reader stores B-rep edge curves,
// trim curves and face surfaces as these values, and the body services, the mesher and the exact
// writers evaluate, convert, sample and project through them.
//
// Everything here is a pure function of the values, no threads, no errors; the one cache, a
// surface's closedness, is filled on first use and never copied. A kind an operation cannot serve
// gives a defined degenerate answer (the zero point, the domain (0, 1), an absent value or an
// empty list). Any number of threads may use one value at once.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/surface.hpp"

namespace orvalinth::nurbs::geometry {

// A parameter or angle pair (start, end); a descending pair is allowed wherever ranges appear.
using Range = std::pair<double, double>;

// The placement of conics, elementary surfaces and planar geometry. Axes are used exactly as
// stored: nothing normalises or checks them, so non-unit axes scale what they place.
struct Frame {
  math::Vec3 origin{0, 0, 0};
  math::Vec3 x{1, 0, 0};
  math::Vec3 y{0, 1, 0};
  math::Vec3 z{0, 0, 1};

  // origin + a x + b y + c z, summed in that order.
  constexpr math::Vec3 place(double a, double b, double c = 0.0) const noexcept {
    return origin + x * a + y * b + z * c;
  }
  constexpr bool operator==(const Frame&) const noexcept = default;
};

// The cosine and sine of one angle from one library call, which works out the shared argument
// reduction once; glibc gives the same bits as std::cos and std::sin called apart. The surfaces'
// points are made from these, so code that rebuilds a point from its parts gets the same bits.
struct CosSin {
  double cos = 0, sin = 0;
};
CosSin cos_sin(double a);
// cos u x + sin u y of the frame, the radial direction of the quadrics' points.
math::Vec3 radial(const Frame& f, double u);

// ---------------------------------------------------------------------------------------------
// Curve kinds. Parameters: Line t in [0, 1] from start to end (extrapolating outside); Circle
// and Ellipse the (eccentric) angle from the frame's x axis towards its y axis; Parabola the local
// y over 2 focal (vertex at the origin, opening towards +x); Hyperbola the hyperbolic parameter of
// the +x branch. `range` is the stored arc; the formulas are evaluated for any t.

struct Line {
  math::Vec3 start, end;
};

struct Circle {
  double radius = 0;
  Range range{0, 0};
  Frame frame;
};

struct Ellipse {
  double semi_x = 0, semi_y = 0;
  Range range{0, 0};
  Frame frame;
};

// frame place (focal t^2, 2 focal t, 0); the focus lies at origin + focal x.
struct Parabola {
  double focal = 0;
  Range range{0, 0};
  Frame frame;
};

// frame place (semi_x cosh t, semi_y sinh t, 0).
struct Hyperbola {
  double semi_x = 0, semi_y = 0;
  Range range{0, 0};
  Frame frame;
};

// A polyline with one parameter per point, interpolated linearly (only the common length of the
// two lists is used).
struct Sampled {
  std::vector<math::Vec3> points;
  std::vector<double> params;
};

struct Curve;

// A curve without a range of its own: parameter, domain and points are its basis's. `same_sense`
// tells whether it runs the way of its basis; only the ordered conversions (to_beziers,
// beziers_between, sample_between) honour it. Owns its basis exclusively; copies are deep.
// A moved-from value has no basis and then behaves as an unsupported curve.
struct Trimmed {
  bool same_sense = true;
  std::unique_ptr<Curve> basis;

  Trimmed(bool same_sense, Curve basis);
  Trimmed(const Trimmed& other);
  Trimmed(Trimmed&& other) noexcept;
  Trimmed& operator=(const Trimmed& other);
  Trimmed& operator=(Trimmed&& other) noexcept;
  ~Trimmed();
};

// A placeholder for a curve a reader met but cannot represent, naming what it was (for
// instance "complex curve"). The text is owned: bodies holding it may outlive the library that
// built them.
struct Unsupported {
  std::string what;
};

using CurveKind = std::variant<Line, Circle, Ellipse, Parabola, Hyperbola, curve::NurbsCurve, Sampled, Trimmed,
                               Unsupported>;

// Names of the curve kinds in tag order.
inline constexpr std::array<std::string_view, 9> curve_kind_names{
    "Line", "Circle", "Ellipse", "Parabola", "Hyperbola", "Nurbs", "Sampled", "Trimmed", "Unsupported"};

// The exact curve: a tagged union of the nine kinds above (index() is the tag). A plain value;
// copying copies deeply.
struct Curve : CurveKind {
  using CurveKind::CurveKind;
  using CurveKind::operator=;

  // The innermost non-trimmed curve (this one unless it is Trimmed).
  const Curve& untrimmed() const noexcept;

  // The point at t, by the kind's formula; a NURBS curve clamps t into its domain, a sampled
  // curve interpolates (its first point up to the first parameter, its last point past the last
  // one), an unsupported curve gives (0, 0, 0). Allocates nothing.
  math::Vec3 point(double t) const;

  // The parameter domain: (0, 1) for lines and unsupported curves; the stored range of conics;
  // the knot domain of a NURBS curve; (first, last parameter) of a sampled curve when that is
  // increasing, else (0, 1).
  Range domain() const;

  // Points from parameter a to parameter b: two for lines and unsupported curves; 17 equally
  // spaced ones for conics and NURBS curves; for a sampled curve the interpolated ends with the
  // stored points strictly between them (reversed when a > b).
  std::vector<math::Vec3> between(double a, double b) const;

  // The parameter of a point on a parabola or hyperbola by the closed form (only the frame's y
  // component counts), unclamped; absent for other kinds.
  std::optional<double> param_of(const math::Vec3& p) const;

  // point(b) - point(a), formed from the axes alone so that frames far from the origin lose no
  // precision.
  math::Vec3 displacement(double a, double b) const;

  // An exact NURBS form of the whole stored curve: lines and conics over the knot domain [0, 1],
  // arcs over [0, number of quarter pieces]; absent for sampled and unsupported curves.
  std::optional<curve::NurbsCurve> as_nurbs() const;

  // A polynomial B-spline keeping the curve's own parameter: lines, parabolas and non-rational
  // NURBS curves only (a Trimmed curve is not looked through).
  std::optional<curve::NurbsCurve> as_bspline() const;

  // Parameters strictly inside the domain where the curve may bend sharply: interior knots of a
  // NURBS curve, inner stored parameters of a sampled curve; empty otherwise.
  std::vector<double> interior_params() const;

  // The whole stored curve as cubic rational Bezier pieces (a Trimmed curve's sense ignored);
  // empty for sampled, unsupported and malformed NURBS curves.
  std::vector<bezier::RationalBezier> beziers_whole() const;

  // As beziers_whole, but a sampled curve is walked into straight pieces with tolerance
  // max(tol, 1e-12), and a Trimmed curve against its basis's sense is reversed (piece order and
  // each piece).
  std::vector<bezier::RationalBezier> to_beziers(double tol) const;

  // The piece of the curve from `start` to `end` (an edge's vertices) as Bezier pieces;
  // `same_sense` is true when it runs the curve's own way. Conics are exact; lines, sampled and
  // unsupported curves give the straight pieces of sample_between.
  std::vector<bezier::RationalBezier> beziers_between(const math::Vec3& start, const math::Vec3& end,
                                                      bool same_sense) const;

  // The piece from `start` to `end` adaptively sampled to 0.001 of its own box diagonal. Except
  // for sampled curves (returned whole) the result begins and ends exactly on start and end when
  // those lie within a tenth of the result's box diagonal of its ends.
  std::vector<math::Vec3> sample_between(const math::Vec3& start, const math::Vec3& end, bool same_sense) const;
};

// A degree-2 rational NURBS of the elliptic arc origin + rx cos t x + ry sin t y for t from t0 to
// t1, one piece per started quarter turn, knots [0, 0, 0, 1, 1, ..., n, n, n].
curve::NurbsCurve arc_nurbs(const Frame& frame, double rx, double ry, double t0, double t1);

// The middle control point and weight of the rational quadratic Bezier that reproduces a parabola
// or hyperbola exactly between t0 and t1 (ends point(t0), point(t1), weight 1). Absent for other
// kinds; Trimmed curves are looked through.
std::optional<std::pair<math::Vec3, double>> conic_control_and_weight(const Curve& curve, double t0, double t1);

// The exact quadratic NURBS of a parabola or hyperbola between t0 and t1 over the knots
// [k0, k0, k0, k1, k1, k1].
std::optional<curve::NurbsCurve> conic_nurbs_over(const Curve& curve, double t0, double t1, double k0, double k1);

// `value` moved by whole periods into [reference - period/2, reference + period/2]. Unchanged
// when the period is absent, not positive or not finite, the reference is not finite, or the
// value lies more than 1e6 periods away.
double branch_by(std::optional<double> period, double value, double reference) noexcept;

// The exact cubic form of a parabola or hyperbola between t0 and t1 (the degree elevation of the
// rational quadratic); absent for other kinds.
std::optional<bezier::RationalBezier> conic_bezier(const Curve& curve, double t0, double t1);

// Recursive midpoint subdivision of [a, b] of any curve until the midpoint lies within `tol` of
// the chord (or past depth 11): appends the end point of every accepted interval, in increasing
// parameter order. The caller supplies the first point.
void walk(const Curve& curve, unsigned depth, std::vector<math::Vec3>& points, double a, double b, double tol);

// The angles (a0, a1) of the elliptic arc from `start` to `end` about `frame` with radii rx, ry
// (raised to at least 1e-12): the sweep lies in (0, 2 pi] when ccw, in [-2 pi, 0) otherwise;
// coinciding end points (closer than 1e-9) give a whole turn.
std::pair<double, double> arc_angles(const Frame& frame, const math::Vec3& start, const math::Vec3& end, bool ccw,
                                     double rx, double ry);

// The elliptic arc from angle a0 to a1 adaptively sampled to 0.001 of its box diagonal, as
// thinned (angle, point) pairs.
std::vector<std::pair<double, math::Vec3>> flatten_arc(const Frame& frame, double rx, double ry, double a0,
                                                       double a1);

// The points of flatten_arc over arc_angles(frame, start, end, ccw, rx, ry).
std::vector<math::Vec3> arc(const Frame& frame, const math::Vec3& start, const math::Vec3& end, bool ccw, double rx,
                            double ry);

// The parameter intervals (from, to), in travel order, of the piece of a well-formed NURBS curve
// between `start` and `end`; on a closed curve the piece may cross the seam and give two.
std::vector<Range> spline_arcs(const curve::NurbsCurve& curve, const math::Vec3& start, const math::Vec3& end,
                               bool same_sense);

// ---------------------------------------------------------------------------------------------
// Surface kinds. O, X, Y, Z are the frame's origin and axes (assumed orthonormal, never
// normalised here) and e(u) = cos u X + sin u Y.

// O + u X + v Y; domain [0, 1] x [0, 1].
struct Plane {
  Frame frame;
};

// O + radius e(u) + v Z; v is a height in model units.
struct Cylinder {
  Frame frame;
  double radius = 0;
};

// O + (radius + v tan(half_angle)) e(u) + v Z; past the apex the radius turns negative.
struct Cone {
  Frame frame;
  double radius = 0;
  double half_angle = 0;
};

// O + radius (cos v e(u) + sin v Z): u the longitude, v the latitude (Z points to v = pi/2).
struct Sphere {
  Frame frame;
  double radius = 0;
};

// O + (major + minor cos v) e(u) + minor sin v Z.
struct Torus {
  Frame frame;
  double major_radius = 0;
  double minor_radius = 0;
};

// The profile turned about the axis through `axis_origin` along `axis_direction` (which the
// builder must normalise). The profile parameter of the surface runs over `profile_range`, mapped
// linearly onto the profile's whole domain; the spin parameter runs over `spin_range`, mapped
// linearly onto the angles `angle_range`. u is the spin parameter unless `transposed`.
struct Revolution {
  Curve profile;
  math::Vec3 axis_origin;
  math::Vec3 axis_direction{0, 0, 1};
  Range profile_range{0, 1};
  Range spin_range{0, 1};
  Range angle_range{0, 0};
  bool transposed = false;
};

// A revolution's point from its two parts, as Surface::point puts it together: the turn at the
// spin parameter and, at the profile parameter, the profile point's foot on the axis, its arm from
// there and the arm turned a quarter about the axis. Points sharing a parameter share its part.
struct RevolutionPart {
  math::Vec3 foot, arm, side;
};
CosSin revolution_turn(const Revolution& r, double s);
RevolutionPart revolution_profile(const Revolution& r, double t);
math::Vec3 revolution_node(const RevolutionPart& at, const CosSin& turn);

// profile(u) + v direction: v = 1 is the profile moved by the whole vector.
struct Extrusion {
  Curve profile;
  math::Vec3 direction;
};

// offset + curve_u(u) + curve_v(v).
struct Sum {
  Curve curve_u;
  Curve curve_v;
  math::Vec3 offset;
};

using SurfaceKind = std::variant<Plane, Cylinder, Cone, Sphere, Torus, surface::NurbsSurface, Revolution, Extrusion,
                                 Sum>;

// Names of the surface kinds in tag order.
inline constexpr std::array<std::string_view, 9> surface_kind_names{
    "Plane", "Cylinder", "Cone", "Sphere", "Torus", "Nurbs", "Revolution", "Extrusion", "Sum"};

// Closed-in-u and closed-in-v flags.
using Closedness = std::pair<bool, bool>;

// A surface's closedness once asked: filled by whichever thread asks first (threads that ask at
// once compute the same answer), empty again in every copy and after every assignment.
class ClosednessCache {
 public:
  ClosednessCache() noexcept = default;
  ClosednessCache(const ClosednessCache&) noexcept {}
  ClosednessCache& operator=(const ClosednessCache&) noexcept {
    reset();
    return *this;
  }
  ~ClosednessCache() = default;

  std::optional<Closedness> get() const noexcept {
    const unsigned char s = state_.load(std::memory_order_relaxed);
    if (!(s & filled)) return std::nullopt;
    return Closedness{(s & closed_u) != 0, (s & closed_v) != 0};
  }
  void put(Closedness c) const noexcept {
    state_.store(static_cast<unsigned char>(filled | (c.first ? closed_u : 0) | (c.second ? closed_v : 0)),
                 std::memory_order_relaxed);
  }
  void reset() noexcept { state_.store(0, std::memory_order_relaxed); }

 private:
  static constexpr unsigned char filled = 4, closed_u = 1, closed_v = 2;
  mutable std::atomic<unsigned char> state_{0};
};

struct ProfileMemoData;

// The profile points one extrusion's projections have evaluated, kept for more projections of
// nearby points onto that same surface by one caller: the points of the search's sample grids, of
// its narrowing steps (a step taken again from the same interval reads the points it read before)
// and of the closedness check. A projection through it answers what one without it does, bit for
// bit, the points being the same evaluations; it only saves evaluating them again. It belongs to
// one surface, which must stay unchanged while it is used; it grows with the narrowing steps that
// took new ways, so a caller keeps it for one run of related projections and clears it before the
// next. For a surface of revolution, a sum or an extrusion along no direction it keeps the general
// search's start grid instead (the same points, evaluated once); for a torus, the parts of the
// last answer (see torus_parts).
class ProfileMemo {
 public:
  ProfileMemo();
  ~ProfileMemo();
  ProfileMemo(ProfileMemo&&) noexcept;
  ProfileMemo& operator=(ProfileMemo&&) noexcept;
  ProfileMemo(const ProfileMemo&) = delete;
  ProfileMemo& operator=(const ProfileMemo&) = delete;

  // Forgets every point, keeping the room they took (for the next run of projections).
  void clear();
  ProfileMemoData& data();

  // e.profile.point(t), bit for bit, through the basis of the span last met by this memo's
  // projections onto e (a point polished onto e after its projection mostly stays in that span).
  // A memo kept for another surface starts over for e, as a projection onto e would; an extrusion
  // along no direction (projected by the general search) has its points evaluated plainly.
  math::Vec3 profile_point(const Extrusion& e, double t);
  // profile_point(e, t1) and profile_point(e, t2), in that order: two parameters in one span are
  // worked out side by side.
  std::array<math::Vec3, 2> profile_points(const Extrusion& e, double t1, double t2);
  // The radial direction at u and the cosine and sine of v of torus t's point (u, v), as radial()
  // and cos_sin() give them, into e and at: where the last projection through this memo was onto
  // t and worked them out for (u, v) on its way (false otherwise, e and at left as they were).
  bool torus_parts(const Torus& t, double u, double v, math::Vec3& e, CosSin& at) const;

 private:
  std::unique_ptr<ProfileMemoData> data_;
};

// The exact surface: a tagged union of the nine kinds above (index() is the tag). A plain value;
// copying copies deeply. Parameters outside the domain are evaluated by the same formulas (the
// NURBS kind clamps them into its knot domain). closed() is computed once per value: a surface
// changed in place through its alternative after closed() was asked keeps the first answer, so
// change a copy (or assign a new kind) instead.
struct Surface : SurfaceKind {
  using SurfaceKind::SurfaceKind;

  template <class T>
    requires std::is_assignable_v<SurfaceKind&, T&&>
  Surface& operator=(T&& value) {
    SurfaceKind::operator=(std::forward<T>(value));
    closed_cache_.reset();
    return *this;
  }

  // S(u, v).
  math::Vec3 point(double u, double v) const;

  // point(us[i], vs[j]) into out[i * vs.size() + j] for the whole grid, bit for bit, with what
  // depends on one parameter alone worked out once per station. `out` holds at least
  // us.size() * vs.size() points.
  void grid(std::span<const double> us, std::span<const double> vs, std::span<math::Vec3> out) const;

  // normal(us[k / vs.size()], vs[k % vs.size()]) into out[n] for each node k = nodes[n], bit for
  // bit; the cylinder, cone, sphere and torus work out what depends on one parameter alone once
  // per station. `out` holds at least nodes.size() normals; a node past the grid is a fault.
  void normals_at_nodes(std::span<const double> us, std::span<const double> vs, std::span<const std::uint32_t> nodes,
                        std::span<math::Vec3> out) const;

  // True for the elementary kinds (plane, cylinder, cone, sphere, torus), whose parameters come
  // from closed formulas.
  bool is_elementary() const noexcept;

  // ((u0, u1), (v0, v1)) as stored: cylinders and cones have the nominal v range [0, 1], spheres
  // [-pi/2, pi/2], the periodic directions of quadrics [-pi, pi].
  std::pair<Range, Range> domain() const;

  // The normal at (u, v): closed forms for the quadrics (a plane's Z and a cylinder's e(u) as
  // stored, not normalised), the NURBS normal, central differences (normalised, (0, 0, 1) when
  // degenerate) for revolution, extrusion and sum surfaces, taken at least one step inside.
  math::Vec3 normal(double u, double v) const;

  // {point(u, v), normal(u, v)} bit for bit, each angle's cosine and sine worked out once for
  // both, on a cylinder, sphere or torus; none on the other kinds.
  std::optional<std::pair<math::Vec3, math::Vec3>> point_and_normal(double u, double v) const;

  // (closed in u, closed in v): by kind for the analytic surfaces, by sampling a 5 x 5 grid and
  // the opposite sides otherwise (at most 37 evaluations, on the first call only).
  Closedness closed() const;

  // Parameter lines where the surface may bend (u values, v values), for display isocurves.
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const;

  // The exact NURBS form of a Sum surface whose two curves have polynomial B-spline forms;
  // absent otherwise.
  std::optional<Surface> sum_as_nurbs() const;

  // An Extrusion of a valid NURBS profile between heights v0 < v1 (both finite) as a NURBS
  // surface with v running from v0 to v1; absent otherwise.
  std::optional<Surface> extrusion_as_nurbs_over(double v0, double v1) const;

  // The parameters (u, v) of the point on (or near) the surface closest to p as found by the
  // kind's method: closed forms for the quadrics, a profile search for extrusions, the general
  // search otherwise. A hint picks the branch of periodic parameters and starts the search.
  // Always present; the answer for a point far from the surface is the closest the search reached.
  std::optional<math::Vec2> project_hint(const math::Vec3& p, std::optional<math::Vec2> hint) const;
  // The same, an extrusion's profile points (or another general surface's start grid) read from
  // and kept in `memo` (see ProfileMemo).
  std::optional<math::Vec2> project_hint(const math::Vec3& p, std::optional<math::Vec2> hint, ProfileMemo& memo) const;

  // The local projection, for callers whose hint lies near the answer (a point being followed
  // along the surface, a pick refined): project_hint, except that in the general search a Newton
  // run from the hint that settles on a regular foot point within a thousandth of the surface's
  // size is the answer without the grid's global check. The foot is then the one nearest the
  // hint, which is the nearest point unless another sheet of the surface lies closer still; where
  // the run does not settle, or settles farther off, the answer is project_hint's.
  std::optional<math::Vec2> project_near(const math::Vec3& p, math::Vec2 hint) const;

  // project_hint without a hint.
  std::optional<math::Vec2> project(const math::Vec3& p) const;

  // The general search: a sampled start (or the hint) refined by a damped Newton iteration, a
  // second start from the grid, and candidates beside collapsed parameter lines (poles).
  math::Vec2 invert_search(const math::Vec3& p, std::optional<math::Vec2> hint) const;

 private:
  ClosednessCache closed_cache_;
};

}  // namespace orvalinth::nurbs::geometry
