#pragma once
// The constrained filler of one face piece: its rings (already sampled into the face's parameter
// space) and the interior stations the caller chose become triangles over the caller's points.
//
// The work happens in a conditioned copy of the parameters (both directions measuring alike on
// the surface), lightly jittered by a fixed function of the point index; the constrained
// triangulation of the rings follows, then four bounded flip clean-ups and a seam filter. Every
// call is independent and deterministic; nothing is kept between calls.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::delaunay {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using trimmed::Patch;

using Triangle = std::array<std::uint32_t, 3>;

// A face piece's parameter rectangle.
struct Rect {
  double u_lo = 0, v_lo = 0, u_hi = 0, v_hi = 0;
};

// The axis scales of the conditioned parameter space: (u - u_lo) * scale_u and
// (v - v_lo) * scale_v, the longer side of the rectangle becoming 1. `length_u` and `length_v`
// are the surface lengths of the station row and column through the rectangle's middle.
struct Conditioning {
  double scale_u = 1;
  double scale_v = 1;
  double length_u = -0.0;
  double length_v = -0.0;
};

// One surface evaluation per station. Where the coarser station spacing is more than
// 2 sqrt(r) times the finer one (r the finer direction's rows_within_turn), the coarser axis is
// compressed to that ratio; a direction along which the surface does not turn is never stretched.
Conditioning conditioning(const Patch& surface, const std::vector<double>& us, const std::vector<double>& vs,
                          const Rect& rect);

// The average number of consecutive intervals of the polyline that together turn by 15 degrees
// (at least 1); +infinity when it does not turn or has fewer than three points.
double rows_within_turn(const std::vector<Vec3>& points);

// The fixed offset, at most 5e-7 per axis in conditioned units, that breaks ties of point i.
Vec2 jitter(std::uint32_t i);

// The working state shared by the clean-up passes. Lists are indexed by point index.
struct FillState {
  const Patch& surface;
  const std::vector<Vec2>& params;  // the caller's parameters
  const std::vector<Vec3>& space;   // the caller's space points
  const std::vector<std::vector<std::uint32_t>>& rings;
  const std::vector<double>& us;
  const std::vector<double>& vs;
  std::vector<Vec2> conditioned;  // Q
  std::vector<Vec2> jittered;     // J: what the triangulator sees
  // 1e-6 of the largest side of the ring points' box in space (0 when it is not finite).
  double space_tolerance = 0;
  std::vector<Triangle> triangles;
};

// Flips away triangles of three ring points that are flat in the conditioned parameters (at
// most 16 passes).
void flip_flat_rims(FillState& state);
// Flips away slivers in space whose quad with the neighbour is strictly convex in parameters (at
// most 16 passes).
void flip_slivers(FillState& state);
// Exchanges a quad's diagonal when its chord strays from the surface and the other diagonal's
// chord is clearly closer (at most 4 passes).
void onto_surface(FillState& state);
// Fans interior points out to short, bowed runs of a ring (at most 16 passes).
void fan_the_bows(FillState& state);

// Fills the piece: `params` and `space` name every point (space may hold only the ring points,
// then the space clean-ups are skipped), `rings` lists the outer ring and holes as closed index
// rings, `us` and `vs` the station lists the caller built its interior stations from. Returns
// triples of point indices; empty when nothing could be filled, including when a ring index lies
// outside the points. While ORVALINTH_FILLDBG is set, each call prints one trace line to
// standard error.
std::vector<Triangle> triangulate_face(const Patch& surface, const std::vector<Vec2>& params,
                                       const std::vector<Vec3>& space, const Rect& rect,
                                       const std::vector<std::vector<std::uint32_t>>& rings,
                                       const std::vector<double>& us, const std::vector<double>& vs);
// The surface at the centres of the cells of the station grid us x vs, for points that stand on
// its nodes: the points from `first` on, point first + k at node nodes[k] (i * vs.size() + j, so
// its parameters are exactly (us[i], vs[j])). centres[i * (vs.size() - 1) + j] is the surface at
// ((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5), bit for bit.
struct CellCentres {
  std::span<const Vec3> centres;
  std::size_t nv = 0;  // vs.size()
  std::size_t first = 0;
  std::span<const std::uint32_t> nodes;
};

// The same, for a caller that already holds conditioning(surface, us, vs, rect) (the sliver guard
// reads it too): the result is the same, without evaluating the surface along the stations again.
// With `centres`, a chord across a cell's diagonal takes its midpoint's surface point from there.
std::vector<Triangle> triangulate_face(const Patch& surface, const std::vector<Vec2>& params,
                                       const std::vector<Vec3>& space, const Rect& rect,
                                       const std::vector<std::vector<std::uint32_t>>& rings,
                                       const std::vector<double>& us, const std::vector<double>& vs,
                                       const Conditioning& cond, const CellCentres* centres = nullptr);

}  // namespace orvalinth_brep::delaunay
