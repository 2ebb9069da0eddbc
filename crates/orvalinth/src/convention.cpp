#include "orvalinth/convention.hpp"

#include <cmath>

#include "orvalinth/format.hpp"

namespace orvalinth::convention {

using math::Vec3;

const char* axis_name(Axis axis) noexcept { return axis_names[static_cast<int>(axis)]; }

Vec3 axis_vector(Axis axis) noexcept {
  switch (axis) {
    case Axis::x: return {1, 0, 0};
    case Axis::y: return {0, 1, 0};
    case Axis::z: return {0, 0, 1};
    case Axis::neg_x: return {-1, -0.0, -0.0};
    case Axis::neg_y: return {-0.0, -1, -0.0};
    case Axis::neg_z: return {-0.0, -0.0, -1};
  }
  return {1, 0, 0};
}

std::optional<Axis> axis_from_code(std::uint32_t code) noexcept {
  if (code > 5) return std::nullopt;
  return static_cast<Axis>(code);
}

std::optional<Convention> Convention::preset(std::uint32_t index) noexcept {
  switch (index) {
    case 0: return Convention{1, Axis::x, Axis::y, Axis::z, true, false};
    case 1: return Convention{100, Axis::x, Axis::neg_y, Axis::z, false, true};
    case 2: return Convention{1, Axis::x, Axis::z, Axis::y, false, false};
    case 3: return Convention{1, Axis::x, Axis::neg_z, Axis::y, false, false};
    case 4: return Convention{1, Axis::x, Axis::y, Axis::z, false, false};
    default: return std::nullopt;
  }
}

std::optional<std::string> Convention::validate() const {
  struct Field {
    const char* name;
    Axis axis;
  };
  const Field fields[] = {{"x", x}, {"y", y}, {"z", z}};
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pair : pairs) {
    const Field& a = fields[pair[0]];
    const Field& b = fields[pair[1]];
    const Vec3 va = axis_vector(a.axis), vb = axis_vector(b.axis);
    const double dot = va.dot(vb);
    if (std::fabs(dot) > 1e-9) {
      return "convention." + std::string(a.name) + " (" + axis_name(a.axis) + " -> " + math::debug(va) +
             ") and convention." + b.name + " (" + axis_name(b.axis) + " -> " + math::debug(vb) +
             ") are not orthogonal (dot = " + plain(dot) + ")";
    }
  }
  if (!keep_file_units && !(units_per_metre > 0 && std::isfinite(units_per_metre))) {
    // One blank where the text once carried a run of them: every message is one line without runs of
    // blanks, which a host shows or logs as it is.
    return "convention.units_per_metre is " + plain(units_per_metre) +
           ", which is not a positive finite number; this convention converts into the "
           "target's units and cannot use it";
  }
  return std::nullopt;
}

double Convention::determinant() const noexcept {
  const Vec3 a = axis_vector(x), b = axis_vector(y), c = axis_vector(z);
  return a.dot(b.cross(c));
}

Vec3 Convention::map(const Vec3& v) const noexcept {
  return axis_vector(x) * v.x + axis_vector(y) * v.y + axis_vector(z) * v.z;
}

math::Transform Convention::map_transform(const math::Transform& t, double s) const noexcept {
  // A·R·Aᵀ maps A·d to A·R·d: the columns of the new linear part are A·R applied to the
  // rows of A, that is A·R·(Aᵀ e_i) for the target unit vectors e_i.
  const Vec3 ax = axis_vector(x), ay = axis_vector(y), az = axis_vector(z);
  // Row i of A is (ax[i], ay[i], az[i]); Aᵀ e_i is that row read as a column.
  auto column = [&](int i) {
    const Vec3 at_e{ax[i], ay[i], az[i]};
    return map(t.apply_vector(at_e));
  };
  return {column(0), column(1), column(2), map(t.origin) * s};
}

std::array<double, 16> Convention::matrix(double metres_per_unit) const noexcept {
  const double s = scale(metres_per_unit);
  const Vec3 a = axis_vector(x) * s, b = axis_vector(y) * s, c = axis_vector(z) * s;
  return {a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, 0, 0, 0, 1};
}

}  // namespace orvalinth::convention
