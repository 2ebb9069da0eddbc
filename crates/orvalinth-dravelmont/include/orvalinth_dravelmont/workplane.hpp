#pragma once
// Workplanes: frames put onto faces of a solid so that profiles can be drawn there. A face's
// reference point is the mean of its first loop's vertices (each counted once, a vertex average
// rather than an area centroid); its outward normal is the surface normal there, turned for
// reversed faces. None of these change the body; missing data gives no result, never an error.

#include <cstdint>
#include <optional>
#include <variant>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont {

using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

// The rule by which select_face picks one face. Axes: 1 y, 2 z, any other value x.
namespace face_selector {
// The face whose centroid lies furthest along the axis.
struct Max {
  std::uint32_t axis = 0;
};
// The face whose centroid lies least far along the axis.
struct Min {
  std::uint32_t axis = 0;
};
// The face whose outward normal agrees best with the direction.
struct Normal {
  Vec3 direction;
};
// The face with this index.
struct Index {
  std::uint64_t index = 0;
};
}  // namespace face_selector

using FaceSelector =
    std::variant<face_selector::Max, face_selector::Min, face_selector::Normal, face_selector::Index>;

// The mean of the first loop's stored points, each trim's last point left out (a trim of one
// point adds that point). None without a face, a loop, a trim's points or any point.
std::optional<Vec3> face_centroid(const TrimmedBrep& body, Index face);

// The surface normal (not normalised) at the centroid's projection, negated for a reversed face.
std::optional<Vec3> face_outward_normal(const TrimmedBrep& body, Index face);

// A right-handed frame at the centroid with z the unit outward normal and x the part of the world
// x axis (or y, when z runs nearly along x) perpendicular to it. No frame when the centroid or
// normal is missing; DegenerateDirection when the normal has no length.
orvalinth::Result<std::optional<Frame>, BuildError> face_frame(const TrimmedBrep& body, Index face);

// The face the selector picks; ties keep the lower index.
std::optional<Index> select_face(const TrimmedBrep& body, const FaceSelector& selector);

namespace construct {

// The plane halfway between the planes of two frames (each through its origin, normal its z):
// its x runs along the line where they meet, or along a's x for parallel planes, and its origin is
// the midpoint of the two origins moved onto the plane. DegenerateDirection for a z of no length.
orvalinth::Result<Frame, BuildError> midplane(const Frame& a, const Frame& b);

}  // namespace construct

}  // namespace orvalinth_dravelmont
