/*
 * Builds two solids and runs them through meshing, face triangles, coincidence and clipping,
 * leaving the results in one heap object. Each step reads what earlier ones stored, so their order
 * is fixed. The object owns both solids and the intermediate results, and the input it hands to
 * face setup only points into it, so it must outlive that input.
 */
#pragma once
// Two solids taken through the boolean's stages up to the kept fragments, for the tests of the
// stages that follow clipping.

#include <cmath>
#include <memory>
#include <variant>

#include "orvalinth_dravelmont/coincident.hpp"
#include "orvalinth_dravelmont/face_setup.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace boolean_stage_fixtures {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
namespace primitive = orvalinth_dravelmont::primitive;

// The result must hold a solid: it is dereferenced unchecked, as is the translated one.
inline TrimmedBrep moved(const orvalinth::Result<TrimmedBrep, orvalinth_dravelmont::BuildError>& solid,
                         const Vec3& by) {
  auto copy = solid;
  return *orvalinth_dravelmont::transform::translate(*copy, by);
}

inline TrimmedBrep box(double side, const Vec3& centre = {0, 0, 0}) {
  return moved(primitive::cuboid(side, side, side), centre);
}

// Everything the stage after clipping receives. Held behind a pointer: the input borrows it.
struct Staged {
  TrimmedBrep a, b;
  BooleanOp op = BooleanOp::join;
  double tolerance = 1e-3;
  SolidPolygons first, second;
  FaceTriangles triangles;
  Coincidence coincidence;
  // Null until the last step of stage(); input() and set_up() dereference it, so they need a
  // staged object.
  std::unique_ptr<Clipped> clipped;

  FaceStageInput input() const {
    return FaceStageInput{{&a, &b},
                          op,
                          tolerance,
                          {first.areas, second.areas},
                          &coincidence,
                          &triangles,
                          {clipped->first.locator ? &*clipped->first.locator : nullptr,
                           clipped->second.locator ? &*clipped->second.locator : nullptr}};
  }
  orvalinth::Result<FaceSetup, orvalinth_dravelmont::BuildError> set_up() const {
    return set_up_faces(input(), clipped->kept);
  }
};

inline std::unique_ptr<Staged> stage(TrimmedBrep a, TrimmedBrep b, BooleanOp op, double tolerance = 1e-3) {
  auto s = std::make_unique<Staged>();
  s->a = std::move(a);
  s->b = std::move(b);
  s->op = op;
  s->tolerance = tolerance;
  // The flag is dropped only for the first operand of a split.
  s->first = *polygons_of(s->a, 0, "the first solid", op != BooleanOp::split, tolerance);
  s->second = *polygons_of(s->b, 1, "the second solid", true, tolerance);
  s->triangles = face_triangles(s->first.polygons, s->second.polygons);
  s->coincidence = coincidence_of({&s->a, &s->b}, {&s->first.polygons, &s->second.polygons}, s->triangles, tolerance);
  // The polygons are passed without being moved, so both sets stay in `s` for later use.
  s->clipped = std::make_unique<Clipped>(partition_and_clip(s->first.polygons, s->second.polygons, s->triangles,
                                                            s->coincidence, op, tolerance, nullptr));
  return s;
}

// The face of a solid whose surface is a plane with this outward normal (within 1e-9).
inline std::uint32_t plane_face(const TrimmedBrep& solid, const Vec3& outward) {
  for (std::uint32_t f = 0; f < solid.faces.size(); ++f) {
    const auto& face = solid.faces[f];
    if (!face.surface) continue;
    const auto* plane = std::get_if<geo::Plane>(&*solid.surfaces[*face.surface]);
    if (!plane) continue;
    // A reversed face points against its plane's own normal.
    const Vec3 n = face.reversed ? -plane->frame.z : plane->frame.z;
    if ((n - outward).length() < 1e-9) return f;
  }
  // No face matched; this is no valid index, so callers must compare before using it.
  return ~0u;
}

}  // namespace boolean_stage_fixtures
