#pragma once
// Readers of the C interface's number arrays, and the B-rep handoff from the reading library.
//
// Every failure of the object layer is a message text that begins with the operation's name; the
// C interface stores it as the calling thread's last error.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "orvalinth/counted.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont_abi {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using Body = orvalinth::Counted<const TrimmedBrep>;

// A value, or the message saying why there is none.
template <class T>
using Made = orvalinth::Result<T, std::string>;

struct Solid;

// A line in space: a point on it and its direction, neither normalised.
struct Axis {
  Vec3 point;
  Vec3 direction;
};

// Twelve numbers (origin, x, y, z axes), taken as they are: "{op}: a frame is 12 numbers, got {n}"
// or "{op}: not finite". Nothing past `count` is read; `numbers` may be null only with count 0.
Made<Frame> frame_from(const double* numbers, std::size_t count, std::string_view op);

// Six numbers (point, direction): "{op}: an axis is 6 numbers, got {n}" or "{op}: not finite".
Made<Axis> axis_from(const double* numbers, std::size_t count, std::string_view op);

// Whether the frame's axes are of unit length and pairwise square within 1e-6; handedness is not
// looked at. Operations that build from a frame refuse others: a skewed or scaled frame would move
// the ends of arcs whose radii stay as they are.
bool frame_is_orthonormal(const Frame& frame);

// A solid over a body handed in by the reading library, sharing it. The reference passed in is
// the call's: on failure ("from_brep: the brep has no faces") it is released.
Made<Solid> from_brep(Body body);

// This library's B-rep layout identifier (128 bytes).
std::string_view layout_id();

// Succeeds when `identifier` equals this library's layout identifier byte for byte.
Made<std::monostate> check_layout(std::string_view identifier);

}  // namespace orvalinth_dravelmont_abi
