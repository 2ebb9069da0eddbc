#pragma once
// Reading the loops of a solid's face as closed polylines, and copying a face unchanged into a
// result under construction (for every operation that keeps some faces of its input as they are).
// Bodies may come from files: indices past their tables count as absent, never as faults.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth_dravelmont::CurveSlots;
using orvalinth_dravelmont::Surface;
using orvalinth_dravelmont::Vec2;
using orvalinth_dravelmont::Vec3;
using orvalinth_dravelmont::Index;
using orvalinth_dravelmont::Topology;
using orvalinth_dravelmont::TrimmedBrep;

// A loop as a closed polyline (first point not repeated, at least three points): per point the
// index into the solid's edge curves of the segment starting there (absent without an exact
// curve), and per point its (u, v) when every trim of the loop has a straight parameter line.
struct LoopPoints {
  std::vector<Vec3> points;
  CurveSlots curves;
  std::optional<std::vector<Vec2>> params;
};

// The solid's edge-curve index -> the same curve's index in a builder's curve table. Keep one per
// solid and builder, so that each edge curve is copied once.
using CurveMap = std::unordered_map<Index, Index, orvalinth::IdHash>;

// Loop `loop` of the solid: its trims' edge points joined in loop order (a trim with its flag set
// read backwards; an end point that repeats the next trim's start within 1e-12 of the coordinate
// size left out), with the parameters along arc length of each straight parameter line. Absent
// for a loop or trim index past its table, a trim without points, or fewer than three points.
std::optional<LoopPoints> loop_points_with_params(const TrimmedBrep& solid, Index loop);

// loop_points_with_params without the parameters.
std::optional<std::pair<std::vector<Vec3>, CurveSlots>> loop_points(const TrimmedBrep& solid, Index loop);

// Copies face `face` of the solid into the builder with the given reversed flag: its surface, its
// loops with their edge curves (through `curves`, interning those not yet copied) and, when every
// loop has them, their parameters. Every loop is read before anything is interned, so a face that
// cannot be carried (no surface, no loops, a loop that cannot be read, an index past its table)
// adds nothing and gives false.
bool carry(Topology& builder, const TrimmedBrep& solid, Index face, bool reversed, CurveMap& curves);

}  // namespace orvalinth_dravelmont::boolean
