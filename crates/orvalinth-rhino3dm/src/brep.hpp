#pragma once
// openNURBS B-rep records decoded into trimmed B-rep bodies.

#include <optional>
#include <vector>

#include "curve.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_rhino3dm/archive.hpp"

namespace orvalinth_rhino3dm::brep {

// The body of one B-rep record (an object's class data). The openNURBS version of the archive
// is kept for callers; the trim layout does not depend on it.
Read<orvalinth_brep::TrimmedBrep> brep(Archive a, std::uint32_t opennurbs_version);

// Replaces the pcurve of every trim on a face with a decoded surface by stations chosen by
// following the trim's image on the surface. Each pcurve is followed once, against the surface
// of the last face that reaches it.
void follow_surfaces(orvalinth_brep::TrimmedBrep& body, const std::vector<std::optional<curve::Sampled>>& curves_2d);

}  // namespace orvalinth_rhino3dm::brep
