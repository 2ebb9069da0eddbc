/*
 * Turns the raw numbers and bodies that callers pass in into frames, axes and solids, and refuses
 * bad input with a message that starts with the operation's name. The number readers check the
 * count first and finiteness second, and leave the geometry alone: a frame with skewed axes is
 * read without complaint, and callers that need square axes ask `frame_is_orthonormal` afterwards.
 * A separate string comparison tells whether a brep comes from a library built the same way.
 */
#include "orvalinth_dravelmont_abi/lib.hpp"

#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_brep/layout.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi {

namespace {

using orvalinth::unexpected;

// The caller has checked `numbers` against null for a nonzero count; nothing past `count` is read.
bool all_finite(const double* numbers, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(numbers[i])) return false;
  return true;
}

}  // namespace

Made<Frame> frame_from(const double* numbers, std::size_t count, std::string_view op) {
  // Must come first: the reads below go up to n[11].
  if (count != 12)
    return unexpected(std::string(op) + ": a frame is 12 numbers, got " + std::to_string(count));
  if (!all_finite(numbers, count)) return unexpected(std::string(op) + ": not finite");
  const double* n = numbers;
  return Frame{{n[0], n[1], n[2]}, {n[3], n[4], n[5]}, {n[6], n[7], n[8]}, {n[9], n[10], n[11]}};
}

Made<Axis> axis_from(const double* numbers, std::size_t count, std::string_view op) {
  if (count != 6) return unexpected(std::string(op) + ": an axis is 6 numbers, got " + std::to_string(count));
  if (!all_finite(numbers, count)) return unexpected(std::string(op) + ": not finite");
  const double* n = numbers;
  return Axis{{n[0], n[1], n[2]}, {n[3], n[4], n[5]}};
}

bool frame_is_orthonormal(const Frame& frame) {
  // A length of 1.0000005 passes and 1.00001 does not. Handedness is not tested, so a mirrored
  // frame passes as well.
  auto unit = [](const Vec3& v) { return std::fabs(v.length() - 1.0) < 1e-6; };
  return unit(frame.x) && unit(frame.y) && unit(frame.z) && std::fabs(frame.x.dot(frame.y)) < 1e-6 &&
         std::fabs(frame.y.dot(frame.z)) < 1e-6 && std::fabs(frame.z.dot(frame.x)) < 1e-6;
}

Made<Solid> from_brep(Body body) {
  // The null test guards the read of the faces after it.
  if (!body || body->faces.empty()) return unexpected(std::string("from_brep: the brep has no faces"));
  return Solid::over(std::move(body));
}

std::string_view layout_id() { return orvalinth_brep::layout_id(); }

Made<std::monostate> check_layout(std::string_view identifier) {
  const std::string_view own = layout_id();
  if (identifier == own) return std::monostate{};
  return unexpected("from_brep: the brep comes from a library built differently from this one (" +
                    orvalinth::quoted(identifier) + " against " + orvalinth::quoted(own) +
                    "); load the reader and dravelmont libraries from the same release");
}

}  // namespace orvalinth_dravelmont_abi
