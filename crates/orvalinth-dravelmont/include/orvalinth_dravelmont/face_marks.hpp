#pragma once
// Face marks: a way to name a face that survives edits which renumber the faces. A mark is a point
// on the face and the face's normal there, taken from the body before anything moves; after each
// edit the mark is looked up again on the new body. Pushing several faces one after the other
// marks them all first, then finds and pushes each in turn.
//
// Both operations only read their body. Faces are meshed at max(size * 2e-4, 1e-9), size being
// the largest side of the box of the body's edge points (its extent when that box is empty or a
// point). That mesh of a body is a MarkMesh: the marking can hand its mesh out, so that the first
// look-up, on the very body the marks were made on, does not mesh it again.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/flush.hpp"

namespace orvalinth_dravelmont::flush {

// A body's mesh at the marks' tolerance, read face by face: the triangles of each face in mesh
// order, each with the normalised sum of its vertex normals ((0, 0, 1) when that sum vanishes).
// A triangle naming a vertex the mesh does not have is passed over.
class MarkMesh {
 public:
  MarkMesh() = default;
  explicit MarkMesh(const orvalinth_brep::TrimmedBrep& body);

  double tolerance() const { return tolerance_; }
  // One past the last face with triangles of its own (at most the body's face count).
  std::size_t faces() const { return first_.empty() ? 0 : first_.size() - 1; }
  // The triangle numbers of face `face` (below faces()), first and one past the last.
  std::pair<std::size_t, std::size_t> span_of(std::size_t face) const { return {first_[face], first_[face + 1]}; }
  // Triangle `k` of the mesh; nothing for one naming a vertex the mesh does not have.
  std::optional<FaceTriangle> triangle(std::size_t k) const;

 private:
  double tolerance_ = 0;
  orvalinth::mesh::Mesh mesh_;
  std::vector<std::size_t> first_;
};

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
  // The same on the body `meshed` is the mark mesh of.
  orvalinth::Result<orvalinth_brep::Index, BuildError> find(const MarkMesh& meshed) const;
};

// One mark per distinct face in list order. A face listed again, or a face that moves together
// with an earlier listed round face (the same cylinder, cone, sphere or torus, joined along an
// edge), gets no mark of its own. Fails on an empty list, an index beyond the faces, or a marked
// face that meshes to nothing. When `meshed` is given and the list passes the checks of the
// indices, the body's mark mesh is left there (also when a face meshes to nothing).
orvalinth::Result<std::vector<FaceMark>, BuildError> face_marks(const orvalinth_brep::TrimmedBrep& body,
                                                               std::span<const orvalinth_brep::Index> faces,
                                                               std::optional<MarkMesh>* meshed = nullptr);

}  // namespace orvalinth_dravelmont::flush
