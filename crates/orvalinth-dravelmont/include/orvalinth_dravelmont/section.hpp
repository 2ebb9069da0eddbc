#pragma once
// Where the surfaces of two solids meet: the intersection chains (points on both surfaces, each
// chain matched where possible to an exact curve) and the regions where a face of one solid lies
// on a face of the other (overlaps).
//
// The run meshes both solids, crosses their triangles over the two box hierarchies, chains the
// crossings across neighbouring triangles, pulls the chains onto the exact surfaces and the
// faces' edge curves, and matches them to the exact intersection curves of each face pair. It
// reports five phases to the progress callback, in order: "mesh", "cull", "cross", "snap",
// "curve". Single-threaded, on the caller's thread; the input solids are only read, so several
// runs may share them at once.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::section {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

// A pair of faces: (face of the first solid, face of the second).
using FacePair = std::pair<std::uint32_t, std::uint32_t>;

// One intersection chain.
struct Chain {
  std::vector<Vec3> points;
  std::vector<bool> exact;     // per point: placed on both surfaces (or on the curve) tightly
  std::optional<Curve> curve;  // the exact curve the chain follows
  FacePair faces;
  std::array<double, 2> range{0, 0};  // start and end parameter along `curve`; (0, 0) without one
  bool closed = false;
  // The faces lack a surface, some point is not exact, or the surfaces cross at a shallow angle.
  bool approximate = false;
};

// A coincident face pair that shares an area, with the boundary loops of each face that lie on
// the other (a loop does not repeat its first point; there may be none).
struct Overlap {
  std::vector<std::vector<Vec3>> loops;
  FacePair faces;
};

struct Intersection {
  std::vector<Chain> chains;
  std::vector<Overlap> overlaps;
};

// The intersection of solids a and b at `tolerance` (positive and finite), reporting progress.
// Refuses a bad tolerance ("intersect: tolerance must be positive and finite"), a solid without
// faces and a solid that meshes to nothing; everything else gives a result, possibly empty.
orvalinth::Result<Intersection, BuildError> intersect_bodies_with(const TrimmedBrep& a, const TrimmedBrep& b,
                                                                  const orvalinth_brep::progress::ProgressFn& progress,
                                                                  double tolerance);

}  // namespace orvalinth_dravelmont::section
