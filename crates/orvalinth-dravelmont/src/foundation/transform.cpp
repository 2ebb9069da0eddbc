/*
 * Moves, mirrors and scales a solid, leaving the input untouched and returning a new body or an
 * error. The rigid moves and the mirror check their input for non-finite values, write the motion
 * as a Transform of three column vectors and an origin, and pass it to apply. Scaling takes a
 * separate route, because its failures have to be told apart.
 */
#include "orvalinth_dravelmont/transform.hpp"

#include <cmath>

#include "direction.hpp"
#include "orvalinth_brep/scale.hpp"

namespace orvalinth_dravelmont::transform {

namespace {

using orvalinth::unexpected;
using Kind = BuildError::Kind;

bool finite_frame(const Frame& f) { return f.origin.is_finite() && f.x.is_finite() && f.y.is_finite() && f.z.is_finite(); }

// A failure of the transform itself is reported as an unsupported curve, keeping its text.
Moved apply(const TrimmedBrep& solid, const Transform& t) {
  auto moved = solid.transformed(t);
  if (!moved) return unexpected(BuildError::fixed_owned(Kind::unsupported_curve, std::move(moved.error())));
  return std::move(*moved);
}

}  // namespace

orvalinth::Result<Transform, BuildError> rotation_transform(const Vec3& point, const Vec3& direction, double angle) {
  auto unit = unit_direction(direction);
  // Also refuses non-finite angles and axis points.
  if (!unit || !std::isfinite(angle) || !point.is_finite()) return unexpected(BuildError::degenerate_direction());
  Vec3 k = *unit;
  double c = std::cos(angle), s = std::sin(angle), r = 1 - c;
  // Columns of R = c I + s [k]x + (1 - c) k k^T.
  Vec3 x{c + r * k.x * k.x, s * k.z + r * k.y * k.x, -s * k.y + r * k.z * k.x};
  Vec3 y{-s * k.z + r * k.x * k.y, c + r * k.y * k.y, s * k.x + r * k.z * k.y};
  Vec3 z{s * k.y + r * k.x * k.z, -s * k.x + r * k.y * k.z, c + r * k.z * k.z};
  Transform t{x, y, z, {0, 0, 0}};
  // Chosen so that the axis point maps to itself, which needs the columns to be set first. In the
  // quarter turn, point (1, 0, 0) turns to (0, 1, 0), so the origin becomes (1, -1, 0).
  t.origin = point - t.apply_vector(point);
  return t;
}

Moved rotate(const TrimmedBrep& solid, const Vec3& point, const Vec3& direction, double angle) {
  auto t = rotation_transform(point, direction, angle);
  if (!t) return unexpected(std::move(t.error()));
  return apply(solid, *t);
}

Moved translate(const TrimmedBrep& solid, const Vec3& offset) {
  if (!offset.is_finite()) return unexpected(BuildError::degenerate_direction());
  return apply(solid, Transform::translation(offset));
}

Moved place(const TrimmedBrep& solid, const Frame& frame) {
  if (!finite_frame(frame)) return unexpected(BuildError::degenerate_direction());
  // The axes become the columns as they are, without being normalised, so the caller must give
  // perpendicular unit axes if the body is to keep its shape.
  return apply(solid, Transform{frame.x, frame.y, frame.z, frame.origin});
}

Moved mirror(const TrimmedBrep& solid, const Frame& frame) {
  // The mirror plane is the frame's xy plane; its x and y axes are not read.
  auto unit = unit_direction(frame.z);
  if (!unit || !frame.origin.is_finite()) return unexpected(BuildError::degenerate_direction());
  Vec3 n = *unit;
  // I - 2 n n^T, column by column; translation 2 (n . o) n.
  Transform t{Vec3{1, 0, 0} - n * (2 * n.x), Vec3{0, 1, 0} - n * (2 * n.y), Vec3{0, 0, 1} - n * (2 * n.z),
              n * (2 * n.dot(frame.origin))};
  return apply(solid, t);
}

Moved scale(const TrimmedBrep& solid, double factor) {
  // The negated comparison refuses NaN along with zero and negative factors.
  if (!(factor > 0) || !std::isfinite(factor))
    return unexpected(BuildError::degenerate_dimension("the factor must be positive and finite"));
  auto scaled = orvalinth_brep::scaled(solid, factor);
  if (!scaled) {
    // The error is recognised by comparing it with the shared constant, so both sides must keep
    // using that constant or the case falls through to unsupported_curve.
    if (scaled.error() == orvalinth_brep::no_exact_scale_text)
      return unexpected(BuildError::fixed(Kind::no_exact_scale,
                                          "a uv conic trim on a cylinder or cone has no exact scaled form"));
    return unexpected(BuildError::fixed_owned(Kind::unsupported_curve, std::move(scaled.error())));
  }
  return std::move(*scaled);
}

}  // namespace orvalinth_dravelmont::transform
