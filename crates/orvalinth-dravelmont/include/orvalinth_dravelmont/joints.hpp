#pragma once
// Keeping the loops of both solids in agreement where their faces meet (the joints): the loops of
// a face piece of one solid and of the other must run through the same pool vertices there, or
// the rebuilt solid does not close. Everything here is per call and runs on the calling thread;
// hash tables are only looked up, never walked, so no result depends on their order.

#include <functional>
#include <span>
#include <vector>

#include "orvalinth_dravelmont/vertex_pool.hpp"

namespace orvalinth_dravelmont::boolean {

// One outlined face: its key and its closed loops of pool indices.
struct OutlinedFace {
  FaceKey key;
  std::vector<Ring> loops;
};

// The pool vertices within eps of an end point of an edge of either solid (the first and last
// point of every trim's point list). Trims whose point list is missing or past its table add
// nothing.
IndexSet corners_of(const TrimmedBrep& first, const TrimmedBrep& second, std::span<const Vec3> pool, double eps);

// Removes the rings that repeat a directed edge of another ring when they are crumbs (no two
// vertices more than 100 eps apart) or the smaller of the two (the earlier one on equal size),
// in ring order, each removal lowering the counts the later rings see.
void drop_overlapping_crumbs(std::vector<Ring>& rings, std::span<const Vec3> pool, double eps);

// Removes from loops of four or more vertices each unmarked vertex beside a marked one (a joint
// vertex or a corner) where the snapped positions turn back while the pool positions did not.
// `snapped` and `pool` must hold every index the loops use.
void drop_snapped_over(std::span<OutlinedFace> outlined, std::span<const Vec3> snapped, std::span<const Vec3> pool,
                       const VertexFaces& faces, const IndexSet& corners);

// Whether a pool vertex lies on faces of both solids.
using JointTest = std::function<bool(PoolIndex)>;
// Whether vertex h may go into the loop edge from r to f, h lying `distance` from it.
using InsertionTest = std::function<bool(PoolIndex h, PoolIndex r, PoolIndex f, double distance)>;

// Merges joint vertices within half the tolerance of each other (into the one on more faces, the
// smaller index on a tie) and collapses loops whose snapped box is at most the tolerance across;
// then puts into each loop edge the joint vertices of other loops lying within 2 tolerances of
// its inside (each into its nearest edge only) when `may_insert` allows it. `snapped` must hold
// every index the loops use.
void agree_along_joints(std::span<OutlinedFace> outlined, std::span<const Vec3> snapped, const JointTest& is_joint,
                        const InsertionTest& may_insert, double tolerance, const VertexFaces& faces);

}  // namespace orvalinth_dravelmont::boolean
