#pragma once
// Triple points of a two-solid operation: where an edge shared by two faces of one solid crosses
// a face of the other, three surfaces meet in one point. Where they meet at shallow angles (a
// small determinant of their normals) loops outlined from mesh fragments stray from the exact
// curves over a wide region round the point; each triple point comes with a zone (a ball round
// it) inside which those loops are rebuilt along exact curves, and the spacing at which the
// zone's curves are traced.
//
// Everything here is a pure function of its arguments, run on the calling thread; results do not
// depend on hash order. Nothing fails: candidates that fail a test are passed over.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/face_tag.hpp"

namespace orvalinth_dravelmont::triple {

using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont::boolean::FaceTag;

// A signed distance-like value of a point against a surface (zero on it) and its gradient.
struct ImplicitValue {
  double value = 0;
  Vec3 gradient;
};

// The implicit form of a plane, cylinder, cone, sphere or torus at p, in model units. Absent for
// every other kind, and where the gradient is undefined: on a cylinder's or cone's axis, at a
// sphere's centre, on a torus's axis or core circle.
std::optional<ImplicitValue> implicit(const Surface& surface, const Vec3& p);

// The point where the intersection curve of `first` and `second` crosses the sphere of `radius`
// round `centre`, on the side `direction` points to, by at most 50 Newton steps from `point`
// (which receives every step's estimate). Absent when a form is missing, the system is singular,
// the result misses any of the three equations by more than 1e-6 x tolerance, or it lies on the
// other side of the centre.
std::optional<Vec3> curve_point(const Surface& first, const Surface& second, const Vec3& centre, const Vec3& direction,
                                Vec3& point, double radius, double tolerance);

// A face that may take part in a triple point: its surface (one of the five kinds with an
// implicit form), its mesh triangles (borrowed from the caller, who keeps them alive) and the box
// of their corners.
struct Candidate {
  Surface surface;
  std::span<const std::array<Vec3, 3>> triangles;
  Aabb bounds;
};

// Face index -> candidate, for one solid.
using Candidates = std::map<std::uint32_t, Candidate>;

// One triple point: the two faces of one solid sharing the crossed edge (lower index first), then
// the face of the other solid; the zone radius round the point and the sample spacing for the
// zone's curves.
struct Triple {
  Vec3 point;
  std::array<FaceTag, 3> faces{};
  double radius = 0;
  double spacing = 0;
};

// The triple points of the two solids (first, second) at the operation's tolerance: edges of the
// first solid crossing faces of the second, then edges of the second crossing faces of the first,
// each in ascending edge id, face index and segment order; only shallow meetings with at least one
// curved surface and a mesh triangle of the crossed face nearby count. Zones that overlap are
// shrunk to half their distance.
std::vector<Triple> crossings(const TrimmedBrep& first, const TrimmedBrep& second, const Candidates& first_candidates,
                              const Candidates& second_candidates, double tolerance);

// The trace line written for a triple point: "[bool-why] triple point Vec3 { ... } r 0.004 of
// [(0, 3), (0, 7), (1, 2)]" with a line break.
std::string why_line(const Triple& triple);

}  // namespace orvalinth_dravelmont::triple
