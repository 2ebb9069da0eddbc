#pragma once
// IGES geometry: transformation chains, curves sampled into polylines, the base surfaces that
// trimmed and bounded surfaces rest on, their boundary rings in parameter space, the one-face
// bodies made of them, and the per-entity builders the document calls lazily.
//
// Everything here is a pure function of the model and its arguments: nothing reports a message,
// a failure is an absent or empty result, and any number of threads may call at once.
// Parameter-space points are (u, v) of the base's exact surface; model-space points are in the
// file's units.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_iges/model.hpp"

namespace orvalinth_iges::geometry {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Transform;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Surface;
using orvalinth::nurbs::surface::NurbsSurface;

struct SampleBudget;

// The settings every builder takes; the document always passes these defaults.
struct Sampling {
  std::uint64_t segments = 16;  // segments a full turn of an arc starts with
  double tolerance = 0.001;     // chordal tolerance relative to the size of the curve or face
  std::uint64_t count = 3;
  float quality = 0.5F;         // meshing quality of untrimmed B-spline surfaces
  // What the curves sampled for one face may cost together (the face builders set it): without
  // it a face listing a costly composite as each of a thousand holes pays for it a thousand times.
  SampleBudget* budget = nullptr;
};

// Composite curves nest at most this deep, and a curve gives at most this many points; past
// either it gives nothing (a composite listing itself twice per level would otherwise double
// its points with every level).
inline constexpr unsigned max_composite_depth = 32;
inline constexpr std::uint64_t max_curve_points = std::uint64_t{1} << 22;

// The composed transformation matrices (type 124) an entity's matrix pointer leads through, the
// entity's own first. A pointer met twice ends the chain.
Transform chain(const Model& model, std::optional<std::uint64_t> pointer);

// A sampled curve: points and, one per point, the curve's own parameter where it has one
// (arc angle, line 0 to 1, B-spline parameter), else the length along the polyline.
struct Samples {
  std::vector<Vec3> points;
  std::vector<double> params;
};

// What several curves sampled in a row may still cost together: points kept, and composite
// members visited (a tree of empty members costs visits without making points).
struct SampleBudget {
  std::uint64_t points = 0;
  std::uint64_t visits = 0;
};

// The curve entity (100, 102, 104, 106, 110, 126) sampled in model space, its transformation
// chain applied; empty for other types and for curves that cannot be built. `budget`, when
// given, is lowered by what the curve costs; a curve that would exceed it gives nothing and
// empties it.
Samples sampled_curve(const Model& model, const entity::Entity& entity, const Sampling& sampling,
                      SampleBudget* budget = nullptr);
std::vector<Vec3> space_curve(const Model& model, const entity::Entity& entity, const Sampling& sampling);

// One straight cubic piece per pair of consecutive points.
std::vector<RationalBezier> polyline_beziers(const std::vector<Vec3>& points);
std::vector<RationalBezier> curve_beziers(const Model& model, const entity::Entity& entity, const Sampling& sampling);

// The NURBS curve of a 126 entity: counts, finite non-decreasing knots, finite positive weights
// and finite control points, else nothing.
std::optional<NurbsCurve> curve_of(const entity::Entity& entity);
// The (x, y) pairs of a copious data entity (106).
std::vector<Vec2> copious(const entity::Entity& entity);
// A hyperbolic (form 2) or parabolic (form 3) conic arc (104) in its definition plane, from its
// start point's end; empty for other forms and degenerate conics.
std::vector<Vec3> conic_arc(const entity::Entity& entity, std::uint64_t segments, double tolerance);

// A surface of revolution (120) as a base: its generatrix samples and the exact surface built
// on them. u is the angle about the axis, v the generatrix's normalised length.
struct Revolution {
  std::vector<Vec3> samples;   // the generatrix, model space
  std::vector<double> params;  // normalised cumulative length, 0 to 1
  std::vector<double> native;  // the generatrix's own parameter at each sample (see Samples)
  std::vector<Vec2> profile;   // (axial, radial) of each sample
  Surface surface;
  Vec3 axis_point;
  Vec3 axis_direction;
};

// A plane (108) or B-spline surface (128) as a base.
struct Plain {
  Surface surface;
};

struct Base {
  std::variant<Plain, Revolution> form;
  std::uint32_t kind = 0;  // the base entity's type

  const Surface& surface() const noexcept;
  // (u, v) of a model-space point: planes and revolutions; nothing on a B-spline surface. On a
  // revolution a point on the axis (within 1e-2 of the profile's largest radius) has no angle
  // of its own: it gets u = 0 and, when `pole` is given, sets it, so that ring builders can take
  // the angle from its neighbours.
  std::optional<Vec2> project(const Vec3& point, bool* pole = nullptr) const;
  // A point of the file's parameter space on this base in (u, v): a revolution's curves are
  // written (generatrix parameter, angle); the others' are (u, v) already.
  Vec2 from_file(const Vec2& point) const;
};

// The B-spline surface of a 128 entity, validated as curve_of is.
std::optional<NurbsSurface> surface_of(const entity::Entity& entity);
// The base of a 108, 120 or 128 entity, with the base's own transformation chain applied.
std::optional<Base> base_of(const Model& model, const entity::Entity& entity, const Sampling& sampling);
// The boundary of the base's parameter domain, 96 points counter-clockwise; nothing for a plane.
std::optional<std::vector<Vec2>> domain_ring(const Base& base);

// A parameter-space curve (102, 104, 106, 110, 126), in the file's own parameter order.
std::vector<Vec2> uv_curve(const Model& model, const entity::Entity& entity, std::uint64_t segments,
                           double tolerance, SampleBudget* budget = nullptr);

struct FaceRings {
  std::vector<Vec2> outer;
  Base base;
  std::vector<std::vector<Vec2>> holes;
};

// The ring of one trimming boundary: a 142 (its parameter-space curve, else its model-space
// curve projected) or a plain parameter-space curve.
std::optional<std::vector<Vec2>> boundary(const Model& model, std::int64_t pointer, const Base& base,
                                          const Sampling& sampling);
// The ring of one loop (508) of a B-rep face: each edge use's parameter-space curves, else its
// edge's model-space curve (from the edge list, 504) projected and taken the way the use runs.
std::optional<std::vector<Vec2>> loop_ring(const Model& model, const entity::Entity& loop, const Base& base,
                                           const Sampling& sampling);
// The curves of one face's boundaries together: as many points as one curve may have, and as
// many composite members as one curve may visit, four times over.
inline constexpr SampleBudget face_budget{max_curve_points, std::uint64_t{1} << 22};
// The rings of a trimmed surface (144) and of a bounded surface (143).
std::optional<FaceRings> trimmed_rings(const Model& model, const entity::Entity& entity, const Sampling& sampling);
std::optional<FaceRings> bounded_rings(const Model& model, const entity::Entity& entity, const Sampling& sampling);

// The type number of the surface a 143 or 144 rests on, when it resolves.
std::optional<std::uint32_t> base_kind(const Model& model, const entity::Entity& entity);

// The size a face is meshed at: the largest side of the box of its surface's points at its outer
// ring, 1 when that is not finite and positive.
double face_size(const Base& base, const std::vector<Vec2>& outer);

struct FilledBody {
  orvalinth_brep::TrimmedBrep body;
  double tolerance = 0;
  double edge_ceiling = 0;
};

// The one-face body of a base and its rings (rings of fewer than three points left out), with the
// tolerance (relative tolerance x size) and edge ceiling (quality 0.3) it is meshed at.
std::optional<FilledBody> fill_brep(const Base& base, const std::vector<Vec2>& outer,
                                    const std::vector<std::vector<Vec2>>& holes, double relative_tolerance,
                                    double size);
orvalinth::mesh::Mesh fill(const Base& base, const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes,
                           double relative_tolerance, double size);

// The u and v stations an untrimmed B-spline surface is meshed on.
std::pair<std::vector<double>, std::vector<double>> grid_stations(const NurbsSurface& surface, float quality);

// The per-entity builders of the document, for 128, 143 and 144 entities that are shown (not
// blanked, not physically dependent, geometry): the exact body, the mesh, the triangle estimate.
std::optional<orvalinth_brep::TrimmedBrep> brep_one(const Model& model, const entity::Entity& entity,
                                                    const Sampling& sampling);
std::optional<orvalinth::mesh::Mesh> build_one(const Model& model, const entity::Entity& entity,
                                               const Sampling& sampling);
std::optional<std::uint64_t> estimate_one(const Model& model, const entity::Entity& entity, const Sampling& sampling);

// A manifold solid B-rep object (186) that is shown: the faces (510) of its shell and void
// shells (514), each face listed once, meshed one by one as trimmed surfaces are and turned so
// that they face out of the solid. Faces on bases other than 108, 120 and 128 are left out.
std::optional<orvalinth::mesh::Mesh> build_solid(const Model& model, const entity::Entity& entity,
                                                 const Sampling& sampling);
std::optional<std::uint64_t> estimate_solid(const Model& model, const entity::Entity& entity,
                                            const Sampling& sampling);
// The types of the bases of the solid's faces that are not built, each once, in the order met.
std::vector<std::uint32_t> solid_bases_not_built(const Model& model, const entity::Entity& entity);

// A figure of the work the builders above do to mesh the entity, read from its pointers without
// building anything: per face meshed (a shown 128; a shown 143 or 144 on a base that is built;
// each face of a shown 186 on such a base) 1 on a plane and 16 on a curved base; else 0.
std::uint64_t mesh_work(const Model& model, const entity::Entity& entity);

}  // namespace orvalinth_iges::geometry
