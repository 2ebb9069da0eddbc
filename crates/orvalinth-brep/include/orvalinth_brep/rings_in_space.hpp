#pragma once
// Face rings of a whole body, face by face in body order, sharing edge points between
// neighbouring faces the way the mesher does.

#include <optional>
#include <vector>

#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::trimmed_brep {

// A face's rings in its parameter space.
struct ParamRings {
  std::vector<Vec2> outer;
  std::vector<std::vector<Vec2>> holes;
};

// The rings (with their space points) of every body face, in body order; none for a face
// without a present surface or without rings. Faces share one set of fixed edge points and
// straight chords; each has its own provenance.
std::vector<std::optional<solid::FaceRings>> face_rings_of_body(const TrimmedBrep& body, double tolerance,
                                                                double edge_ceiling);

// The parameter rings of the faces whose boundaries are known only in space (a trim with stored
// points and no parameter curve, or no loops at all), for clipping display isocurves: one entry
// per body face, empty for the others. Ring tolerance extent / 217 (at least 1e-9), no edge
// ceiling.
std::vector<std::optional<ParamRings>> rings_in_space(const TrimmedBrep& body);

}  // namespace orvalinth_brep::trimmed_brep
