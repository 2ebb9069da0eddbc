#pragma once
// Face marks: a way to name a face that survives edits which renumber the faces. A mark is a point
// on the face and the face's normal there, taken from the body before anything moves; after each
// edit the mark is looked up again on the new body. Pushing several faces one after the other
// marks them all first, then finds and pushes each in turn.
//
// Both operations only read their body. Faces are meshed at max(size * 2e-4, 1e-9), size being
// the largest side of the box of the body's edge points (its extent when that box is empty or a
// point).

#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::flush {

struct FaceMark {
  // The face's index in the body it was marked on; used only to name it when it is gone.
  orvalinth_brep::Index face = 0;
  // The centroid of the face's largest mesh triangle, and that triangle's normal.
  orvalinth::math::Vec3 point;
  orvalinth::math::Vec3 normal;

  // The face of `body` carrying this mark: the face owning the triangle nearest the point (within
  // four mesh tolerances) among triangles turned at most about 15 degrees from the normal, either
  // way round; the earlier face on a tie. Fails when no triangle qualifies.
  orvalinth::Result<orvalinth_brep::Index, BuildError> find(const orvalinth_brep::TrimmedBrep& body) const;
};

// One mark per distinct face in list order. A face listed again, or a face that moves together
// with an earlier listed round face (the same cylinder, cone, sphere or torus, joined along an
// edge), gets no mark of its own. Fails on an empty list, an index beyond the faces, or a marked
// face that meshes to nothing.
orvalinth::Result<std::vector<FaceMark>, BuildError> face_marks(const orvalinth_brep::TrimmedBrep& body,
                                                               std::span<const orvalinth_brep::Index> faces);

}  // namespace orvalinth_dravelmont::flush
