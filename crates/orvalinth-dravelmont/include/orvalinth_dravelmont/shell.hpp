#pragma once
// Hollowing a solid into walls of a given thickness with chosen faces left open, and the pieces
// of that work which thickening shares: face offsets, curve offsets, the offset body gathered as
// welded point loops, vertices moved to where the offset walls meet, and the exact curves of the
// inner edges.
//
// The pipeline: every kept face is offset (exactly for the analytic kinds; a face whose offset
// vanishes "collapses" and is carried as it is), the body's loops are welded into point loops,
// every vertex is moved to where the offsets of its faces meet, the inner edges get their exact
// curves, and the result is built from the outer walls as they are, the inner walls on the
// offsets, and one rim per open face.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/weld.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::shell {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::progress::ProgressFn;

// --- face and curve offsets ---

// A face's offset vanished or turned inside out: the text says why (it begins "too thick").
struct Collapse {
  std::string message;
};
using Offset = std::variant<Surface, Collapse, BuildError>;

// The surface moved by d along its own normal: planes, cylinders, cones, spheres and tori
// exactly; revolutions and extrusions through their moved profile; NURBS surfaces by a fitted
// bicubic (offset_nurbs). A "too thick" refusal comes
// back as a collapse, any other as an error.
Offset try_offset(Surface surface, double d, double tolerance);
orvalinth::Result<Surface, BuildError> offset_kind(const Surface& surface, double d, double tolerance);

// The offset of a NURBS surface by d along its normal: a bicubic surface without weights through
// exactly moved samples, refined (doubling the samples, at most 400 per direction) until it lies
// within a quarter of the tolerance of the true offset at the midpoints between samples, and run
// on by 2% of the parameter range beyond every edge that is neither a pole nor a seam. Refusals:
// "a free-form wall has no area to offset", "... cannot be matched within the tolerance",
// "... cannot be fitted", and "too thick: a free-form wall's offset folds over".
orvalinth::Result<orvalinth::nurbs::surface::NurbsSurface, BuildError> offset_nurbs(
    const orvalinth::nurbs::surface::NurbsSurface& surface, double d, double tolerance);

// The unit normal at (u, v) from finite-difference tangents, taken exactly at the domain's ends
// within one step of them, oriented like Surface::normal.
Vec3 end_true_normal(const Surface& surface, double u, double v);

// The curve moved by d times normal(t): lines and circles exactly, NURBS curves by a fitted cubic
// on [0, 1] checked against the exact offset.
orvalinth::Result<Curve, BuildError> offset_curve(const Curve& curve, const std::function<Vec3(double)>& normal,
                                                  double d, double tolerance);

// --- the offset body ---

// A closed loop of welded points: per point its vertex id and the optional curve tag of the
// segment that starts there.
struct PointLoop {
  std::vector<Vec3> points;
  std::vector<std::uint64_t> ids;
  CurveSlots tags;
};

using ParamLists = std::vector<std::vector<std::optional<std::vector<Vec2>>>>;

struct Gathered {
  orvalinth_brep::weld::VertexRegistry registry;
  std::vector<std::vector<PointLoop>> loops;             // per face, per loop
  std::vector<std::vector<std::uint64_t>> faces_at;      // per vertex, in order of first use
  ParamLists params;                                     // per face, per loop
};

// The body whose loops can be read as points: the body itself when every trim of a face's loop has
// its edge points, else a copy in which the trims with only a parameter-space curve (as bodies
// read from files have them) are lifted onto their surfaces.
const TrimmedBrep& with_edge_points(const TrimmedBrep& body, std::optional<TrimmedBrep>& storage);

// The body's loops welded at w; none when a loop cannot be given as points.
std::optional<Gathered> gathered(const TrimmedBrep& body, double w);

// Inserts into every segment the registry vertices lying on it (within 10 w, more than 10 w from
// either end), so that both sides of an edge carry the same vertices.
void passing_vertices_inserted(std::vector<std::vector<PointLoop>>& loops, ParamLists& params,
                               std::span<const Vec3> registry, double w,
                               std::vector<std::vector<std::uint64_t>>& faces_at);

// The image of x on the offset of a face: the nearest point on the offset, or, for a NURBS own
// surface, the foot on it moved by d along its normal.
std::optional<Vec3> moved_image(const Surface& own, const Surface& offset, const Vec3& x, double d);

// The faces with those whose images coincide (and which pass the alike test) counted once.
std::vector<std::uint64_t> alike_once(std::span<const std::uint64_t> faces,
                                      const std::function<std::optional<Vec3>(std::uint64_t)>& image,
                                      const std::function<bool(std::uint64_t)>& alike, double tolerance);

// The unit vector along n; (0, 0, 1) for one of length 1e-30 or less.
Vec3 unit_or_z(const Vec3& n);

// Twice the signed area of a closed parameter-plane ring (positive counter-clockwise).
double twice_area(std::span<const Vec2> ring);

// x moved onto the surfaces in turn and refined where they meet nearly tangent (untangled), at
// most 200 rounds, until a round moves it by at most 1e-9 x tolerance; a surface on which the
// projection fails is passed over.
Vec3 snap_onto(Vec3 x, std::span<const Surface* const> surfaces, double tolerance);

// The point refined where nearly tangent surfaces meet.
Vec3 untangled(Vec3 x, std::span<const Surface* const> surfaces, double tolerance);

// (u, v) lists of the inner loops taken over from the input loops: only for a NURBS own surface
// with a complete list per loop.
std::optional<std::vector<std::vector<Vec2>>> twin_params(bool own_is_nurbs,
                                                          const std::vector<std::optional<std::vector<Vec2>>>& lists,
                                                          const std::vector<std::vector<Vec3>>& inner);

// Raises the edge tolerance of every edge of the listed faces to at least `value`.
void loosened(TrimmedBrep& body, std::span<const Index> faces, double value);

// Per face, per loop, per point: the builder curve of the inner edge starting there.
using InnerSlots = std::vector<std::vector<CurveSlots>>;

// What moved_edge_curves reads of the offset body.
struct InnerBody {
  double w = 0, tolerance = 0;
  std::span<const Curve> edge_curves;
  std::span<const Surface> own;
  std::span<const Surface> working;
  std::span<const double> distances;
  const std::vector<bool>* kept = nullptr;  // not collapsed
  const std::vector<std::vector<PointLoop>>* loops = nullptr;
  const std::vector<std::vector<std::vector<Vec3>>>* inner = nullptr;
  const std::vector<std::vector<std::uint64_t>>* faces_at = nullptr;
  std::function<bool(std::uint64_t, std::uint64_t)> open_edge;  // an edge to leave without a curve
};

// The inner edge from a to b between faces f and h (a0, b0 the input edge's ends) when one of the
// two walls is free-form and nothing exact was found: the cubic through a, three points where the
// walls meet (from the quarter points of the input edge) and b; none when a point cannot be found
// on both walls within the tolerance.
std::optional<Curve> fitted_inner_edge(const InnerBody& body, std::uint64_t f, std::uint64_t h, const Vec3& a0,
                                       const Vec3& b0, const Vec3& a, const Vec3& b);

// The exact curves of the inner edges (a fitted cubic beside a free-form wall where nothing exact
// is found), appended to the builder's curve table.
InnerSlots moved_edge_curves(const InnerBody& body, Topology& builder);

// The largest distance at which a snapped vertex still lies on a wall.
double meeting_limit(std::span<const std::uint64_t> faces, std::span<const Surface> own, double tolerance);

// The solid hollowed to walls of `thickness` (positive: into the material), the listed faces open.
orvalinth::Result<TrimmedBrep, BuildError> shell_with(const TrimmedBrep& body, std::span<const std::uint64_t> open,
                                                      double thickness, double tolerance, const ProgressFn& progress);

}  // namespace orvalinth_dravelmont::shell
