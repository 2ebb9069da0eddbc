#pragma once
// Partitioning both solids' fragments into BSP trees and clipping them by the operation: the
// fragments of both solids that belong to the result.

#include <array>
#include <vector>

#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont/bsp.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth_brep::progress::Progress;
using orvalinth_brep::progress::ProgressFn;

// A face of the first solid and a face of the second lying on one surface, with the largest gap
// measured between them.
struct CoincidentPair {
  FaceTag first;
  FaceTag second;
  double gap = 0;
};

// What the coincident-face stage hands on: its pairs, the surfaces on which both faces of a pair
// are rebuilt, both solids' face neighbours, and the coincident regions (side planes filled).
struct Coincidence {
  std::vector<CoincidentPair> pairs;
  std::unordered_map<FaceTag, Surface, FaceTagHash> substitutes;
  std::array<std::vector<std::vector<Index>>, 2> neighbours;
  std::vector<Region> regions;
};

struct Clipped {
  Node first, second;         // the trees, kept for their locators (their fragments moved to `kept`)
  std::vector<Polygon> kept;  // the fragments of the result, flipped where turned inside out
};

// Sets aside the fragments of each solid lying farther than the tolerance outside the other's box,
// builds the trees of the rest (none of the first operand's for a split), equips them with regions,
// tags, border planes and locators, and runs the operation's clipping sequence. Reports
// ("partitioning", 0, 2), ("partitioning", 1, 2) and ("clipping", 0, 1).
Clipped partition_and_clip(std::vector<Polygon> first, std::vector<Polygon> second, const FaceTriangles& triangles,
                           const Coincidence& coincidence, BooleanOp op, double tolerance, const ProgressFn& progress);

// Reverses the corners, negates the plane and toggles `flipped`.
void turn_inside_out(Polygon& fragment);

}  // namespace orvalinth_dravelmont::boolean
