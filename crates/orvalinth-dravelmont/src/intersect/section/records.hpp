#pragma once
// The records the sectioning stages hand each other, and the stages' entry points.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/section.hpp"
#include "orvalinth_dravelmont/section_body.hpp"
#include "orvalinth_dravelmont/tri_tri.hpp"

namespace orvalinth_dravelmont::section {

using orvalinth::math::Vec2;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Surface;
using tri_tri::EdgeKey;

// A space point as the bit patterns of its coordinates, and its hash: the key of the tables that
// remember an answer per point (equal only for exact copies).
struct PointBits {
  std::array<std::uint64_t, 3> bits;
  bool operator==(const PointBits&) const = default;
  static PointBits of(const Vec3& p) noexcept {
    return {{std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(p.z)}};
  }
};
struct PointBitsHash {
  orvalinth::WordsHash words;
  std::size_t operator()(const PointBits& k) const noexcept { return words(k.bits); }
};
using tri_tri::Side;

// The lengths of one run.
struct RunLengths {
  double tolerance = 0;
  double reach = 0;  // 2 x tolerance
  double eps = 0;    // 1e-9 x the larger root-box diagonal
  double bound = 0;  // half length of straight intersection lines
};

// The exact surface of a face: its index set, inside the list, and the entry present.
const Surface* face_surface(const TrimmedBrep& solid, std::uint32_t face);

// ---- Face outlines ----------------------------------------------------------------------------

struct OutlinePiece {
  std::vector<Vec3> points;
  bool seam = false;
};
using OutlineLoop = std::vector<OutlinePiece>;
using Outline = std::vector<OutlineLoop>;

// Per solid (0 and 1), the outlines built so far.
struct Outlines {
  std::array<std::map<std::uint32_t, Outline>, 2> faces;
  void build(int solid_index, const TrimmedBrep& solid, std::uint32_t face);
  const Outline& of(int solid_index, std::uint32_t face) const;
};

// ---- Events -----------------------------------------------------------------------------------

struct EdgeEvent {
  Side side;
  EdgeKey key;
  std::uint32_t other;
  bool operator==(const EdgeEvent&) const = default;
};
struct VertexEvent {
  Side side;
  std::uint32_t vertex;
  bool operator==(const VertexEvent&) const = default;
};
using Event = std::variant<EdgeEvent, VertexEvent>;

struct TriangleCrossing {
  std::array<EdgeKey, 2> keys_a, keys_b;
  std::array<Vec3, 2> points_a, points_b;
  std::array<Vec3, 2> ends;
  std::array<double, 2> ts{0, 0};
  std::array<bool, 2> from_b{false, false};
};

void push_edge_events(std::vector<Event>& out, const Body& body, Side side, std::uint32_t triangle, std::uint8_t edge,
                      const Vec3& point, double t, double tol, std::uint32_t other);
std::vector<Event> events_of(const Body& first, const Body& second, const TriangleCrossing& crossing, int end,
                             double tol);

// ---- Raw chains -------------------------------------------------------------------------------

struct RawChain {
  std::vector<Vec3> points;
  std::vector<Event> start_events;
  std::vector<Event> end_events;
  FacePair faces;
  bool closed = false;
};

using TrianglePairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::vector<RawChain> raw_chains(const Body& a, const Body& b, FacePair faces, const TrianglePairs& pairs, double eps);

// ---- Curve trimming and dip bridging -----------------------------------------------------------

std::optional<Vec3> nearest_on_curve(const Curve& curve, const Vec3& p);
const Curve* trim_curve_at(const TrimmedBrep& solid, const Body& body, Side side, std::uint32_t face,
                           const std::vector<Event>& events, double tolerance, const Vec3& point);
std::vector<RawChain> bridge_dips(const Body& first, const Body& second, std::vector<RawChain> chains, FacePair faces,
                                  double tolerance, double eps);

// ---- Snapping ---------------------------------------------------------------------------------

struct Point {
  std::optional<Vec2> uv_a, uv_b;
  Vec3 position;
  bool on_both = false;
};

// A surface or a curve to snap onto.
using SnapTarget = std::variant<const Surface*, const Curve*>;

Point snap_onto(const Vec3& p, SnapTarget first, SnapTarget second, std::optional<Vec2> uv_a,
                std::optional<Vec2> uv_b, double tol);
void subdivide(const Surface& sa, const Surface& sb, const Point& p0, const Point& p1, std::uint32_t depth,
               std::vector<Point>& out, double tol);
std::pair<Vec3, Vec3> plane_at(const Surface& surface, double u, double v);
std::optional<Surface> as_plane(const Surface& surface);

// The memoised point-to-surface projection with a warm start.
class Projector {
 public:
  Projector(const Surface& surface, double limit) : surface_(surface), limit_(limit) {}
  std::optional<Vec3> operator()(const Vec3& p);

 private:
  const Surface& surface_;
  double limit_;
  std::optional<Vec2> hint_;
  std::unordered_map<PointBits, std::optional<Vec3>, PointBitsHash> memo_;
};

struct SnappedChain {
  std::vector<Vec3> points;
  std::vector<bool> exact;
  std::vector<std::pair<std::optional<Vec2>, std::optional<Vec2>>> params;
  std::array<std::vector<Curve>, 2> end_curves;
  FacePair faces;
  bool closed = false;
};

SnappedChain snap_chain(const TrimmedBrep& a, const TrimmedBrep& b, const Body& body_a, const Body& body_b,
                        RawChain raw, double tolerance, double eps);

// ---- Coincident faces -------------------------------------------------------------------------

struct Crosses {};
struct TouchOnly {};
using Coincidence = std::variant<Crosses, Overlap, TouchOnly>;

Coincidence coincident(const Body& body_a, const Body& body_b, const TrimmedBrep& a, const TrimmedBrep& b,
                       FacePair faces, const TrianglePairs& pairs, const RunLengths& run, Outlines& outlines);

// ---- Exact curves of a face pair and chain fitting ----------------------------------------------

struct Fit {
  Fit(std::optional<NurbsCurve> spline_form, Curve exact) : nurbs(std::move(spline_form)), curve(std::move(exact)) {
    hull_ = hull_box();
  }

  std::optional<NurbsCurve> nurbs;
  Curve curve;

  static std::optional<Fit> make(const Curve& curve);
  Vec3 nearest(const Vec3& p) const;
  double param(const Vec3& p) const;
  bool is_closed() const;
  // A length that nearest(p) is never closer to p than: the distance to the box of the spline's
  // control points, which holds the whole curve (positive weights, ordered knots), or for an
  // ellipse to its plane where that is farther, less a margin for rounding; 0 where there is no
  // such box (lines, circles, any other spline). It tells, for
  // the price of a box test, that a curve lies beyond a given distance, so that the fitting asks
  // no search of a curve that cannot match a point.
  double distance_floor(const Vec3& p) const;

 private:
  std::optional<orvalinth::math::Aabb> hull_box() const;
  std::optional<orvalinth::math::Aabb> hull_;

  // The spline the curve is searched on (the stored NURBS form, or the curve itself when it is
  // one), or null for lines and circles, which have closed forms.
  const NurbsCurve* spline() const;
  // The nearest parameter on spline() of p. The fitting asks for the same chain points again and
  // again (distances, parameters, the final check), and one search samples the whole curve, so
  // the answers are remembered by the point's bits; a run is single-threaded.
  double spline_parameter(const NurbsCurve& spline, const Vec3& p) const;
  mutable std::unordered_map<PointBits, double, PointBitsHash> parameters_;
};

intersect::AxialWindows axial_windows(const Body& body_a, const Body& body_b, const TrimmedBrep& a,
                                      const TrimmedBrep& b, FacePair faces, const TrianglePairs& pairs,
                                      double tolerance);
std::vector<Fit> face_pair_curves(const TrimmedBrep& a, const TrimmedBrep& b, FacePair faces,
                                  const intersect::AxialWindows& windows, double bound, double tolerance);

std::vector<Chain> fit_chain(const TrimmedBrep& a, const TrimmedBrep& b, SnappedChain chain,
                             const std::vector<Fit>& fits, double tolerance, double eps);

}  // namespace orvalinth_dravelmont::section
