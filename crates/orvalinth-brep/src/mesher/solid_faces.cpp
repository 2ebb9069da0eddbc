/*
 * Turns a trimmed body into solid faces: the body's trims are worked out first, then each face
 * found there gets a patch of its own and loops that refer to those trims.
 */
#include "orvalinth_brep/solid_faces.hpp"

namespace orvalinth_brep::trimmed_brep {

PreparedFaces::PreparedFaces(const TrimmedBrep& body) : trims_(body_trims(body, readings_)) {
  patches_.reserve(trims_.faces.size());
  faces_.reserve(trims_.faces.size());
  face_indices_.reserve(trims_.faces.size());
  for (const auto& face : trims_.faces) {
    const TrimmedFace& body_face = body.faces[face.face];
    patches_.push_back(
        std::make_unique<PolicyPatch>(body.axis_extent(body_face), *face.surface, body.nurbs_only_grid));
    solid::SolidFace solid;
    // Borrowed: `patches_` owns the patch and must outlive this face.
    solid.patch = patches_.back().get();
    solid.reversed = face.reversed;
    solid.loops.reserve(face.loops.size());
    for (const auto& loop : face.loops) {
      solid::FaceLoop out;
      out.kind = loop.kind;
      out.trims.reserve(loop.trims.size());
      // Points into `trims_`, whose lists must not change or reallocate afterwards.
      for (const Adapter& trim : loop.trims) out.trims.push_back(&trim);
      solid.loops.push_back(std::move(out));
    }
    faces_.push_back(std::move(solid));
    // Keeps step with `faces_`: entry k names the body face behind `faces_[k]`.
    face_indices_.push_back(face.face);
  }
}

}  // namespace orvalinth_brep::trimmed_brep
