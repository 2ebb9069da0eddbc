#pragma once
// SAT lumps converted to trimmed B-rep bodies: faces on their exact surfaces, one trim per
// coedge sampled along its exact edge curve, the two uses of an edge tied by the edge's record
// number. Never fails: what cannot be converted is skipped with a note.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_acis/model.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_acis::convert {

struct ConvertedLump {
  std::optional<orvalinth_brep::TrimmedBrep> brep;  // none when no face was converted
  std::vector<std::string> notes;                   // each text once, in the order raised
  std::vector<std::uint64_t> face_records;          // the SAT record of each face of the body
};

// The lump's body. A record that is not a lump gives nothing at all.
ConvertedLump trimmed_brep(const Model& model, std::uint64_t lump);

// The exact curve of a SAT curve record for an edge from `start` to `end`.
orvalinth::nurbs::geometry::Curve canonical_curve(const geometry::GeometryCurve& curve,
                                                  const orvalinth::math::Vec3& start, const orvalinth::math::Vec3& end);

// Appends the text unless an equal one is already listed.
void note(std::vector<std::string>& notes, const std::string& text);

}  // namespace orvalinth_acis::convert
