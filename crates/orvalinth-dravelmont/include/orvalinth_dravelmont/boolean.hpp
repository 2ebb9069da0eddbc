#pragma once
// Join, cut, common and split of two bodies given as trimmed B-reps: the driver that runs the
// boolean's stages in order (meshing into tagged fragments, coincident faces, partitioning and
// clipping, face setup, outlining, snapping, facing) and finishes the result.
//
// Progress phases, in order: "meshing" (0 and 1 of 2), "partitioning" (0 and 1 of 2), "clipping"
// (0 of 1), "outlining" (key i of K), "snapping" (vertex j of M), "facing" (entry i of N). No
// report is made with done equal to total; a phase whose loop has nothing to do is not reported.
//
// Every call owns its working data and runs on the calling thread; the operands are only read,
// so several calls may share them at once. Two environment switches, read afresh on every call,
// add trace lines on standard error without changing the result: ORVALINTH_BOOL_WHY ("[bool-why]"
// lines) and ORVALINTH_BOOL_LOOPS (the "[bool-loop]" lines of one face key, chosen by its text
// such as "(0, 3, false)").

#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/polygons.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::boolean {

// The solid and one flag per result face, in face order: the face was built from a fragment turned
// inside out (in a cut, the faces of the second solid; in a split, the pieces inside the second
// solid; never in a join or a common).
struct Tagged {
  TrimmedBrep solid;
  std::vector<bool> face_flags;
};

// Combines `first` and `second` by `op` at `tolerance`:
// - join, cut, common: both operands must be closed solids; the result is their union, the first
//   less the second, or the part inside both;
// - split: the first operand may be any set of faces (an open sheet, usually; its closure is not
//   checked), the second must be closed; the result is the first operand's faces cut along the
//   second solid, each piece flagged true when it lies inside the second solid.
// Errors: DegenerateDimension "boolean: tolerance must be positive and finite" (before any
// report); NotClosed "the first solid" / "the second solid" when an operand that must be closed is
// not, or "the result" when a join, cut or common would finish with an open body; NothingLeft
// "the {op} leaves nothing" when no face is left (or "split of nothing" for a split of an operand
// with no mesh); NonManifold when the result would touch itself along an edge or at a vertex.
orvalinth::Result<Tagged, BuildError> combine_tagged(const TrimmedBrep& first, const TrimmedBrep& second, BooleanOp op,
                                                     const orvalinth_brep::progress::ProgressFn& progress,
                                                     double tolerance);

// Operand meshes made beforehand (`operand_mesh` of the operand at the same tolerance), for a
// caller running several booleans on one solid; an absent one is made here.
struct OperandMeshes {
  const orvalinth_brep::trimmed_brep::MeshAndCounts* first = nullptr;
  const orvalinth_brep::trimmed_brep::MeshAndCounts* second = nullptr;
};

// combine_tagged over the operand meshes given; the same result as without them.
orvalinth::Result<Tagged, BuildError> combine_tagged(const TrimmedBrep& first, const TrimmedBrep& second,
                                                     OperandMeshes meshes, BooleanOp op,
                                                     const orvalinth_brep::progress::ProgressFn& progress,
                                                     double tolerance);

// combine_tagged without the face flags: the solid, or the same error unchanged.
orvalinth::Result<TrimmedBrep, BuildError> combine_with(const TrimmedBrep& first, const TrimmedBrep& second,
                                                        BooleanOp op,
                                                        const orvalinth_brep::progress::ProgressFn& progress,
                                                        double tolerance);

// The three plain entry points the readers use (no progress, no face flags): `first` less
// `second`, their union, and the part inside both, at `tolerance`; the errors of combine_tagged
// unchanged.
orvalinth::Result<TrimmedBrep, BuildError> cut(const TrimmedBrep& first, const TrimmedBrep& second, double tolerance);
orvalinth::Result<TrimmedBrep, BuildError> join(const TrimmedBrep& first, const TrimmedBrep& second, double tolerance);
orvalinth::Result<TrimmedBrep, BuildError> common(const TrimmedBrep& first, const TrimmedBrep& second, double tolerance);

}  // namespace orvalinth_dravelmont::boolean
