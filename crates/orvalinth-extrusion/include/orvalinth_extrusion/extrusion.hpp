#pragma once
// An extruded solid by construction: a planar profile of rational cubic rings swept along a
// straight vector, optionally scaled and twisted towards the far end, with flat caps.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_extrusion {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// The most triangles one extrusion mesh may make. Slice counts and profiles come from files;
// a mesh that would exceed the bound gets fewer slices (or, when one slice is already too many,
// nothing), with a note.
inline constexpr std::uint64_t max_sweep_triangles = std::uint64_t{1} << 20;

// A sampled profile ring: points, a flag where a smooth run begins or ends (every break, the
// start of the first run, both ends of an open ring), and whether the ring closes.
struct ProfileRing {
  std::vector<Vec2> points;
  std::vector<bool> flags;
  bool closed = true;
};

// Only the x and y of a profile control point count; the weights are used as stored. A profile
// point (px, py) at height fraction v lies at origin + x' x_axis + y' y_axis + v extrusion_vector,
// (x', y') being (px, py) scaled by 1 + (end_scale - 1) v per component, then turned by
// twist x v degrees. `z_axis` never moves a point: it is the cap planes' normal.
struct Extrusion {
  std::vector<RationalBezier> outer;
  std::vector<std::vector<RationalBezier>> holes;
  Vec3 x_axis{1, 0, 0};
  Vec3 y_axis{0, 1, 0};
  Vec3 z_axis{0, 0, 1};
  Vec3 origin;
  Vec3 extrusion_vector{0, 0, 1};
  Vec2 end_scale{1, 1};
  double twist = 0;  // degrees; positive turns x towards y
  std::uint64_t slices = 1;  // wall bands of the faceted mesh; 0 acts as 1
  bool cap_start = true;
  bool cap_end = true;

  // The profile point (px, py) placed at height fraction v (not clamped: outside [0, 1] scale,
  // twist and height extrapolate).
  Vec3 place(double px, double py, double v) const noexcept;

  // One length standing for the solid's size: the diagonal of the box of the outer ring's
  // control points placed at both ends (at least 1e-9; infinite for an empty outer ring).
  double size() const noexcept;

  // The outer ring turned counter-clockwise and the holes clockwise (by the signed area of
  // their polylines; a ring without area keeps its direction), straight runs merged.
  std::pair<std::vector<RationalBezier>, std::vector<std::vector<RationalBezier>>> canonical_loops() const;

  // The rings sampled at a quality in [0, 1], as caps, walls and display edges share them:
  // the outer ring first, then the holes in stored order.
  std::vector<ProfileRing> profile_rings(float quality) const;

  // The length wall rows are spaced to: the shortest median flattened step over the smooth
  // runs of the given rings (the canonical loops), at least 1/8 of the extrusion vector's
  // length; the largest finite double when no run flattens to three points.
  double row_edge(const std::vector<RationalBezier>& outer_ring,
                  const std::vector<std::vector<RationalBezier>>& hole_rings, float quality) const;

  // Display lines: per profile ring its bottom and top polylines (closed rings repeat their
  // first point) and a line along the wall at every run boundary.
  std::vector<std::vector<Vec3>> edges(float quality) const;
  // The same edges as exact pieces: every ring's segments at the bottom and the top, then the
  // sweep lines as straight pieces.
  std::vector<RationalBezier> edge_curves(float quality) const;
  // Isocurves on the walls: `count` intermediate rings per profile ring and `count` vertical
  // lines per quarter turn (at least two), standing at points that are not corners.
  std::vector<std::vector<Vec3>> isocurves(std::uint64_t count) const;
  // The lines along the wall at the flagged points of one profile ring.
  std::vector<std::vector<Vec3>> sweep_lines(const std::vector<Vec2>& points, const std::vector<bool>& flags,
                                             double row_edge, float quality) const;

  // The exact body of a straight extrusion (no twist, end scale (1, 1), a finite non-zero
  // extrusion vector): one wall face per profile segment (a plane, a cylinder for a circular
  // arc swept along the profile normal, else an extrusion surface over the segment) and a plane
  // per capped end, every loop a closed point polyline flattened at the quality's tolerance.
  // Every face faces out of the solid whichever way the rings turn and whatever the handedness
  // of the axes. Nothing for other extrusions or an outer ring that does not make a cap of three
  // points.
  std::optional<orvalinth_brep::trimmed_brep::TrimmedBrep> to_brep(float quality) const;

  // The flat-shaded mesh: every ring flattened once (at 0.001 x the profile's spread), placed at
  // max(slices, 1) + 1 stations, walls facing out of the solid, caps filled by ear clipping.
  // Nothing is welded. Empty for an outer ring of fewer than three points, a zero extrusion
  // vector or a profile point that is not finite (with a note for the last and for the bound).
  orvalinth::mesh::Mesh mesh(std::vector<std::string>* notes = nullptr) const;

  // The smooth-shaded mesh at a quality (clamped to [0, 1]): each smooth run of each profile
  // ring one grid-filled wall patch with normals shared along it, a crease at every sharp
  // corner, flat caps from the sampled rings; then oriented to its normals, welded at 1e-5 x
  // its largest extent (where normals agree) and rid of collapsed triangles. Positions and
  // normals only. Empty for an empty outer ring, a zero extrusion vector, a profile point that
  // is not finite, or walls and caps of more than max_sweep_triangles triangles.
  orvalinth::mesh::Mesh mesh_curved(float quality) const;
};

// A ring's placed base points moved by t x `extrusion_vector`, the first repeated at the end
// when the ring is closed.
std::vector<Vec3> ring_isocurves(const std::vector<Vec3>& base, bool closed, const Vec3& extrusion_vector, double t);

namespace brep {

// One face loop: a closed point polyline and its kind.
using FaceLoop = std::pair<std::vector<Vec3>, orvalinth_brep::solid::LoopKind>;

// Appends a face with its surface and loops, each loop a single trim over its stored points.
void push_face(orvalinth_brep::trimmed_brep::TrimmedBrep& body,
               std::optional<orvalinth::nurbs::geometry::Surface> surface, std::vector<FaceLoop> loops, bool reversed);

}  // namespace brep

// Appends the triangle a, b, c on three new vertices carrying its unit normal ((0, 0, 1) when
// (b - a) x (c - a) is not longer than 1e-30); degenerate triangles are kept.
void add_tri(orvalinth::mesh::Mesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c);

// A ring of straight segments through `points`, the last returning to the first.
std::vector<RationalBezier> polygon(const std::vector<Vec2>& points);

// The segment index and Bezier parameter of wall parameter u over `count` (at least one)
// segments: u wraps on a closed run and is clamped to [0, count] on an open one, so u = count
// is the end of the last segment there and the start of the first on a closed run.
std::pair<std::size_t, double> segment_at(std::size_t count, bool closed, double u);

// The side wall of a run of consecutive segments of one ring, as the mesher samples it:
// u in [0, n] runs along the n segments, v in [0, 1] from the start cap to the end cap.
// A wall borrows its extrusion and must not outlive it.
class Wall final : public orvalinth_brep::trimmed::Patch {
 public:
  // `segments` must not be empty. `closed`: the segments form a whole ring, smooth everywhere,
  // so u wraps.
  Wall(std::vector<RationalBezier> segments, const Extrusion& extrusion, bool closed);

  Vec3 point(double u, double v) const override;
  // A unit normal by central differences, pointing to the right of the ring's direction seen
  // from the side the extrusion vector points to; (0, 0, 1) where it vanishes.
  Vec3 normal(double u, double v) const override;
  std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double u, double v) const override;
  bool is_flat() const override { return false; }
  std::pair<bool, bool> closed() const override { return {closed_, false}; }
  orvalinth_brep::trimmed::ParamDomain param_domain() const override;
  bool grid_meshable() const override { return false; }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return {}; }

  const std::vector<RationalBezier>& segments() const noexcept { return segments_; }

 private:
  std::vector<RationalBezier> segments_;
  const Extrusion* extrusion_;
  bool closed_;
};

}  // namespace orvalinth_extrusion
