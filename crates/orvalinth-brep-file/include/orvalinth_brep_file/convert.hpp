#pragma once
// A shape of a read BRep text file as one trimmed B-rep body: the file's curves and surfaces
// mapped onto the system's exact kinds, its locations baked into the geometry, one loop per wire
// from the edge uses in chained order, each edge with the largest tolerance the file states for it
// or its end vertices. What cannot be converted is left out and noted once in the body's notes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/model.hpp"

namespace orvalinth_brep_file::convert {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using CoreCurve = orvalinth::nurbs::geometry::Curve;
using CoreSurface = orvalinth::nurbs::geometry::Surface;
using Notes = std::vector<std::string>;

// The placements of one face use relative to the converted shape: the shape's, and that composed
// with the face's own surface location.
struct Placed {
  Transform shape;
  Transform surface;
};

struct FaceUse {
  Placed placed;
  Index face = 0;
  bool reversed = false;
};

// A file parameter pair (u, v) in the core surface's parameters: (a u + c, b v).
struct ParamMap {
  double a = 1, b = 1, c = 0;
  bool operator==(const ParamMap&) const = default;
};

struct CanonicalSurface {
  CoreSurface surface;
  bool flipped = false;  // the file's frame was left-handed
  ParamMap map;
};

// Appends the text unless it is there already.
void note(Notes& notes, std::string_view text);

// A frame from an origin, a main axis and an x direction (normalised; y = z x x).
Frame frame_of(const Vec3& origin, const Vec3& axis, const Vec3& x_direction);

std::optional<CoreCurve> canonical_curve(const geometry::Curve& curve, std::optional<std::pair<double, double>> range,
                                         Notes& notes);
std::optional<CanonicalSurface> canonical_surface(const geometry::Surface& surface, Notes& notes);
std::optional<geometry::Curve> scaled_uv(const geometry::Curve& curve, ParamMap map, Notes& notes);

// The shapes gathered for one body stop here.
inline constexpr std::uint64_t max_face_uses = 1'000'000;

// The face records under a shape, once per placement, depth first with later children first.
std::vector<FaceUse> faces_under(const Model& model, Index shape);

// The shape's faces as one body in the shape's own frame; none when no face converts. With
// `kept`, the shape indices of the face records that became faces of the body are appended to
// it (faces left out for want of a usable surface or a loop are not).
std::optional<TrimmedBrep> trimmed_brep(const Model& model, Index shape, std::vector<Index>* kept = nullptr);

}  // namespace orvalinth_brep_file::convert
