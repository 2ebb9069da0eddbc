#pragma once
// Persistent face references. Face indices change whenever an operation rebuilds a solid; a
// FaceRef names a face by what it is (its surface kind, a point on it, the outward normal there
// and its size) so that find_face can find the same face on the changed solid. Callers outside
// the kernel carry a reference as eight numbers: kind, point (three), normal (three), reach.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont {

using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

struct FaceRef {
  Vec3 point;           // the surface at the projection of the face's centroid
  Vec3 normal;          // the unit outward normal there
  double reach = 1e-9;  // twice the largest distance from the centroid to the boundary, at least 1e-9
  // 0 plane, 1 cylinder, 2 cone, 3 sphere, 4 torus, 5 NURBS, 6 revolution, 7 extrusion, 8 other.
  std::uint8_t kind = 0;

  bool operator==(const FaceRef&) const = default;
};

// Every stored point of every trim of every loop of the face, in order (vertices shared by
// consecutive trims appear twice); missing or out-of-range data is skipped.
std::vector<Vec3> boundary_points(const TrimmedBrep& body, Index face);

// The face's reference; none when it has no surface, centroid, projection or outward normal.
std::optional<FaceRef> face_ref(const TrimmedBrep& body, Index face);

// The face of `body` that best matches `reference` within max(tolerance, 1e-6 reach): same kind,
// the reference point on its surface, a normal within arccos 0.9 of the reference's, and the
// point inside the face (or the face nearest to it). Among matches closer than the tolerance to
// each other the lower index wins, unless `hint` names another of them.
std::optional<Index> find_face(const TrimmedBrep& body, const FaceRef& reference, std::optional<Index> hint,
                               double tolerance);

}  // namespace orvalinth_dravelmont
