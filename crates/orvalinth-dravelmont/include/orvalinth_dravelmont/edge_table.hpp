#pragma once
// The edge table: the distinct edges of a solid, one row per edge, joined from the trims (edge
// uses) of its loops. A row's position is the edge's number everywhere outside the kernel (edge
// queries, edge colours, fillet and chamfer edge lists), so the order is fixed: rows appear in the
// order of the first trim, in body trim order, that made them.
//
// Trims join one row when they carry the same edge id (NURBS curves) or lie on the same circle or
// on one straight line meeting at a sample end (other curves); every other trim makes its own row,
// so an elliptic edge used by two faces gives two rows. Each row's curve is cut to the stretch its
// samples cover. The table is rebuilt at every call; callers that ask repeatedly cache it.
//
// Bodies may come from files: every index into the body's lists is checked, and a trim that names
// a missing curve or point list is left out like a trim without a curve.

#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont::fillet {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

// One straight piece of a trim's stored sample polyline, tagged with the face of that trim.
struct EdgeSegment {
  Index face = 0;
  Vec3 start;
  Vec3 end;
};

// One row of the edge table.
struct Edge {
  // A copy of the first trim's exact curve, cut to its samples: a line to the extreme projections
  // of the row's sample points, a circle to the angular range they cover ([0, 2 pi] for a full
  // turn); other kinds as copied.
  Curve curve;
  // The distinct faces using the edge, in the order their trims were met.
  std::vector<Index> faces;
  // Every sample segment of every trim joined into the row, in trim order.
  std::vector<EdgeSegment> segments;
};

// The rows, and per trim of the body (in trim order) the row it belongs to, or none for a trim
// left out (no exact curve, no usable sample polyline, fewer than two samples, in no face loop).
std::pair<std::vector<Edge>, std::vector<std::optional<Index>>> edges_and_trims(const TrimmedBrep& body);

// The rows alone.
std::vector<Edge> edges(const TrimmedBrep& body);

// The trim-to-row list alone.
std::vector<std::optional<Index>> edge_of_trims(const TrimmedBrep& body);

}  // namespace orvalinth_dravelmont::fillet
