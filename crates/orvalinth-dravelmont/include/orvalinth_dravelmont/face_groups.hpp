#pragma once
// The kept fragments of a two-solid operation sorted by face key: which face of which solid, and
// whether clipping turned the fragment over. Groups that are only numerical slivers along a face of
// the other solid are dropped, and the faces that kept their whole area (with every face they
// share an edge with) are found, so that they can be copied into the result unchanged.
// Everything here is per call and runs on the calling thread.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "orvalinth_dravelmont/clipping.hpp"

namespace orvalinth_dravelmont::boolean {

// A face tag with the fragment's flipped flag; ordered solid, face, then false before true.
struct FaceKey {
  std::uint8_t solid = 0;
  std::uint32_t face = 0;
  bool flipped = false;

  FaceTag tag() const noexcept { return {solid, face}; }
  auto operator<=>(const FaceKey&) const = default;
};

// The key of a fragment.
FaceKey key_of(const Polygon& fragment) noexcept;

// The fragments of each key in the order of the clipped list. The map's order is the key order.
using Groups = std::map<FaceKey, std::vector<Polygon>>;

// The surfaces and boxes of both operands' faces, as the stages after clipping ask for them:
// the substitute surface of a coincident face first, else the face's own; the box of a face's mesh
// triangles. Each answer is computed once per call and kept (absent ones too). Borrows its
// arguments, which must outlive it.
class FaceGeometry {
 public:
  FaceGeometry(std::array<const TrimmedBrep*, 2> solids, const Coincidence& coincidence,
               const FaceTriangles& triangles, double tolerance);

  // The face's surface; null when it has none. The pointer stays valid for the object's life.
  const Surface* surface(FaceTag tag);
  // The box of every corner of the face's mesh triangles (a NaN coordinate never widens it);
  // absent when the face has no triangles.
  const std::optional<Aabb>& box(FaceTag tag);
  // p lies in the face's box grown by the tolerance on every side.
  bool in_box(FaceTag tag, const Vec3& p);
  // The foot of p on the face's surface (projected without a hint, then polished) lies within
  // `limit` of p.
  bool on_surface(FaceTag tag, const Vec3& p, double limit);
  // The face's reversed flag; false for a face past its solid's list.
  bool reversed(FaceTag tag) const;

  std::array<const TrimmedBrep*, 2> solids;
  const Coincidence* coincidence;
  const FaceTriangles* triangles;
  double tolerance;

 private:
  std::unordered_map<FaceTag, std::optional<Surface>, FaceTagHash> surfaces_;
  std::unordered_map<FaceTag, std::optional<Aabb>, FaceTagHash> boxes_;
};

// Appends each fragment to the group of its key; consumes the list.
Groups group_fragments(std::vector<Polygon> kept);

// Half the length of each fragment's Newell normal, summed.
double group_area(std::span<const Polygon> group) noexcept;

// Removes the groups that cover less than 0.001 of their face's meshed area and consist only of
// fragments lying just behind a face of the other solid (just in front of it for a common, and on
// the key's own side for a cut or a split): every corner within the tolerance of that face's
// surface, none more than eps in front, one more than eps behind. Only faces named by the cut tags
// of a fragment's corners are tried. `areas` holds the meshed area of each face, per solid.
void drop_slivers(Groups& groups, FaceGeometry& geometry, const std::array<std::span<const double>, 2>& areas,
                  BooleanOp op, double tolerance, double eps);

// The faces whose groups add up to their meshed area (within max(min(1e-6 A, tolerance^2),
// 1e-12 A)), then thinned until every face left has all its neighbours in the set too.
FaceTagSet whole_faces_of(const Groups& groups, const std::array<std::span<const double>, 2>& areas,
                          const std::array<std::vector<std::vector<Index>>, 2>& neighbours, double tolerance);

}  // namespace orvalinth_dravelmont::boolean
