#pragma once
// The faces of a body prepared for the mesher: per face that has a surface, its surface under
// the mesh policies (a PolicyPatch) and its boundary uses as trims grouped by loop, all sharing
// one record of edge readings. The preparation lives while the caller's operation runs.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trim_readings.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::trimmed_brep {

// Everything one preparation owns; addresses stay fixed while it lives.
class PreparedFaces {
 public:
  explicit PreparedFaces(const TrimmedBrep& body);
  PreparedFaces(const PreparedFaces&) = delete;
  PreparedFaces& operator=(const PreparedFaces&) = delete;

  // One per face with a present surface, in body face order.
  std::span<const solid::SolidFace> faces() const noexcept { return faces_; }
  // The body face index of each entry of faces().
  std::span<const Index> face_indices() const noexcept { return face_indices_; }

 private:
  EdgeReadings readings_;
  BodyTrims trims_;
  std::vector<std::unique_ptr<PolicyPatch>> patches_;
  std::vector<solid::SolidFace> faces_;
  std::vector<Index> face_indices_;
};

// Prepares the body's faces, runs `operation(faces, face_indices)` and frees the preparation.
// The body is only read.
template <class F>
decltype(auto) with_solid_faces_as(const TrimmedBrep& body, F&& operation) {
  const PreparedFaces prepared(body);
  return std::forward<F>(operation)(prepared.faces(), prepared.face_indices());
}

}  // namespace orvalinth_brep::trimmed_brep
