#pragma once
// Axis and unit conventions: the frame a caller wants a document expressed in.
//
// A convention maps each source axis to a signed target axis (the axis map A, whose columns
// are the images of x, y and z) and states how many target units make a metre. A source point
// p goes to (A·p)·s, where s is the scale of the conversion (`Convention::scale`).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "orvalinth/math.hpp"

namespace orvalinth::convention {

// A signed target axis. Codes 0 to 5 in this order; no other value exists, so whoever decodes
// codes from outside must refuse codes above 5 first.
enum class Axis : std::uint8_t { x, y, z, neg_x, neg_y, neg_z };

inline constexpr const char* axis_names[] = {"X", "Y", "Z", "NegX", "NegY", "NegZ"};

// "X", "Y", "Z", "NegX", "NegY" or "NegZ".
const char* axis_name(Axis axis) noexcept;
// The unit vector of an axis; the negative ones hold negative zeros in their other components.
math::Vec3 axis_vector(Axis axis) noexcept;
// The axis of a code 0 to 5; absent for any other code.
std::optional<Axis> axis_from_code(std::uint32_t code) noexcept;

struct Convention {
  double units_per_metre = 1;  // target units per metre (1000 for millimetres)
  Axis x = Axis::x;            // where the source x axis goes
  Axis y = Axis::y;            // where the source y axis goes
  Axis z = Axis::z;            // where the source z axis goes
  bool keep_file_units = true; // no scaling at all; units_per_metre is ignored
  // The target frame is mirrored. Together with the axis map it decides whether converted
  // triangles are re-wound (`rewinds`); the writers read it again to undo the mirroring of
  // what they write, so it is applied once there and once here, never twice in one place.
  bool mirrored = false;

  // The five presets of the C interface (0 native, 4 the Blender frame); absent above 4.
  static std::optional<Convention> preset(std::uint32_t index) noexcept;

  // Nothing when the convention can be used; otherwise the message that says why not.
  std::optional<std::string> validate() const;

  // The identity axis map X, Y, Z.
  bool identity_axes() const noexcept { return x == Axis::x && y == Axis::y && z == Axis::z; }
  // The scale for a file with the given metres per unit: 1 when file units are kept.
  double scale(double metres_per_unit) const noexcept {
    return keep_file_units ? 1.0 : metres_per_unit * units_per_metre;
  }
  // Determinant of the axis map: +1 for rotations, -1 for mirroring maps.
  double determinant() const noexcept;
  // Whether converted triangles get their second and third corner swapped:
  // (det A < 0) differs from `mirrored`.
  bool rewinds() const noexcept { return (determinant() < 0) != mirrored; }

  // A·v, without scaling (directions, normals).
  math::Vec3 map(const math::Vec3& v) const noexcept;
  // (A·p)·s.
  math::Vec3 map_point(const math::Vec3& p, double s) const noexcept { return map(p) * s; }
  // A transform re-expressed in the target frame: linear part A·R·Aᵀ, origin s·(A·o).
  math::Transform map_transform(const math::Transform& t, double s) const noexcept;

  // The 4x4 column-major matrix of the conversion for a file with the given metres per unit:
  // columns 1 to 3 are the axis images times s (fourth component 0), the fourth is (0, 0, 0, 1).
  std::array<double, 16> matrix(double metres_per_unit) const noexcept;

  bool operator==(const Convention&) const = default;
};

}  // namespace orvalinth::convention

namespace orvalinth {
using convention::Convention;
}  // namespace orvalinth
