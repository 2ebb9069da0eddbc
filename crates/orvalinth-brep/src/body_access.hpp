#pragma once
// Checked lookups into a body's lists: an index that is absent or out of range, or names an
// empty slot, gives nullptr (bodies come from files, so a bad index is an input condition).

#include <optional>

#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::trimmed_brep {

const Surface* surface_at(const TrimmedBrep& body, std::optional<Index> index);
const Curve* pcurve_at(const TrimmedBrep& body, std::optional<Index> index);

// The stored polyline of a trim when its index is in range.
inline const std::vector<Vec3>* points_at(const TrimmedBrep& body, std::optional<Index> index) {
  if (!index || *index >= body.edge_points.size()) return nullptr;
  return &body.edge_points[*index];
}

inline const Curve* curve_at(const TrimmedBrep& body, std::optional<Index> index) {
  if (!index || *index >= body.edge_curves.size()) return nullptr;
  return &body.edge_curves[*index];
}

}  // namespace orvalinth_brep::trimmed_brep
