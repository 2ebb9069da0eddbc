#pragma once
// Vectors, rigid transforms and boxes: the value types every other part computes with.

#include <cmath>
#include <string>

namespace orvalinth::math {

// A point or direction in a right-handed coordinate system.
struct Vec3 {
  double x = 0, y = 0, z = 0;

  constexpr Vec3 operator+(const Vec3& o) const noexcept { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(const Vec3& o) const noexcept { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const noexcept { return {-x, -y, -z}; }
  constexpr Vec3 operator*(double s) const noexcept { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(double s) const noexcept { return {x / s, y / s, z / s}; }
  constexpr Vec3& operator+=(const Vec3& o) noexcept { return *this = *this + o; }
  constexpr Vec3& operator-=(const Vec3& o) noexcept { return *this = *this - o; }
  constexpr Vec3& operator*=(double s) noexcept { return *this = *this * s; }
  constexpr Vec3& operator/=(double s) noexcept { return *this = *this / s; }
  constexpr bool operator==(const Vec3&) const noexcept = default;

  constexpr double dot(const Vec3& o) const noexcept { return x * o.x + y * o.y + z * o.z; }
  constexpr Vec3 cross(const Vec3& o) const noexcept {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  double length() const noexcept { return std::sqrt(dot(*this)); }
  constexpr double length_squared() const noexcept { return dot(*this); }
  // Component-wise minimum and maximum; where one operand is NaN the other is taken.
  Vec3 min(const Vec3& o) const noexcept { return {std::fmin(x, o.x), std::fmin(y, o.y), std::fmin(z, o.z)}; }
  Vec3 max(const Vec3& o) const noexcept { return {std::fmax(x, o.x), std::fmax(y, o.y), std::fmax(z, o.z)}; }
  // This vector over its length when that exceeds 1e-30, otherwise `fallback`.
  Vec3 normalized_or(const Vec3& fallback) const noexcept {
    double len = length();
    return len > 1e-30 ? *this / len : fallback;
  }
  double distance(const Vec3& o) const noexcept { return (*this - o).length(); }
  bool is_finite() const noexcept { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
  constexpr double operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }
};

constexpr Vec3 operator*(double s, const Vec3& v) noexcept { return v * s; }

// A point in a plane, or a surface parameter pair (u in x, v in y).
struct Vec2 {
  double x = 0, y = 0;

  constexpr Vec2 operator+(const Vec2& o) const noexcept { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(const Vec2& o) const noexcept { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator-() const noexcept { return {-x, -y}; }
  constexpr Vec2 operator*(double s) const noexcept { return {x * s, y * s}; }
  constexpr Vec2 operator/(double s) const noexcept { return {x / s, y / s}; }
  constexpr Vec2& operator+=(const Vec2& o) noexcept { return *this = *this + o; }
  constexpr Vec2& operator-=(const Vec2& o) noexcept { return *this = *this - o; }
  constexpr Vec2& operator*=(double s) noexcept { return *this = *this * s; }
  constexpr bool operator==(const Vec2&) const noexcept = default;

  constexpr double dot(const Vec2& o) const noexcept { return x * o.x + y * o.y; }
  // The z component of the 3-D cross product.
  constexpr double cross(const Vec2& o) const noexcept { return x * o.y - y * o.x; }
  double length() const noexcept { return std::sqrt(dot(*this)); }
  constexpr double length_squared() const noexcept { return dot(*this); }
  Vec2 min(const Vec2& o) const noexcept { return {std::fmin(x, o.x), std::fmin(y, o.y)}; }
  Vec2 max(const Vec2& o) const noexcept { return {std::fmax(x, o.x), std::fmax(y, o.y)}; }
  double distance(const Vec2& o) const noexcept { return (*this - o).length(); }
};

constexpr Vec2 operator*(double s, const Vec2& v) noexcept { return v * s; }

static_assert(sizeof(Vec3) == 24);
static_assert(sizeof(Vec2) == 16);

// A placement: the images of the three unit axes (the columns of the linear part) and of the
// origin. Axes may have any length and handedness; rigid ones come from from_z_and_x.
struct Transform {
  Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, origin{0, 0, 0};

  static constexpr Transform identity() noexcept { return {}; }
  static constexpr Transform translation(const Vec3& t) noexcept { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, t}; }

  // A rigid placement whose z axis points along `z`, whose x axis is the part of `x`
  // perpendicular to it, placed at `origin`. Degenerate input falls back:
  // z of zero length gives (0, 0, 1); an x parallel to z picks an auxiliary axis.
  static Transform from_z_and_x(const Vec3& z, const Vec3& x, const Vec3& origin) noexcept;

  // The transform that applies `other` first and this one after it. The origin is other's
  // origin turned by this linear part, then moved by this origin (in that order of sums).
  constexpr Transform compose(const Transform& other) const noexcept {
    return {apply_vector(other.x), apply_vector(other.y), apply_vector(other.z), apply_vector(other.origin) + origin};
  }
  // The inverse of a rigid transform (for other axes: the transposed linear part).
  constexpr Transform inverse_rigid() const noexcept {
    return {{x.x, y.x, z.x}, {x.y, y.y, z.y}, {x.z, y.z, z.z}, {-x.dot(origin), -y.dot(origin), -z.dot(origin)}};
  }
  constexpr Vec3 apply_point(const Vec3& p) const noexcept { return origin + x * p.x + y * p.y + z * p.z; }
  constexpr Vec3 apply_vector(const Vec3& d) const noexcept { return x * d.x + y * d.y + z * d.z; }
  // Determinant of the linear part; negative for mirroring transforms.
  constexpr double determinant() const noexcept { return x.dot(y.cross(z)); }
  constexpr bool operator==(const Transform&) const noexcept = default;
};

// An axis-aligned box: the smallest and largest coordinate on each axis of a non-empty set.
struct Aabb {
  Vec3 min, max;

  static constexpr Aabb of_point(const Vec3& p) noexcept { return {p, p}; }
  // Grows the box to hold `p`; NaN coordinates are passed over.
  void add(const Vec3& p) noexcept {
    min = min.min(p);
    max = max.max(p);
  }
  void add(const Aabb& b) noexcept {
    min = min.min(b.min);
    max = max.max(b.max);
  }
  Vec3 size() const noexcept { return max - min; }
  Vec3 centre() const noexcept { return (min + max) * 0.5; }
  double diagonal() const noexcept { return (max - min).length(); }
  // The largest extent along one axis.
  double largest_extent() const noexcept {
    Vec3 s = size();
    return std::fmax(s.x, std::fmax(s.y, s.z));
  }
  constexpr bool operator==(const Aabb&) const noexcept = default;
};

// Diagnostic texts: Vec3 { x: 1.0, y: -0.5, z: 0.0 } and Transform { x: Vec3 { ... }, ... }.
std::string debug(const Vec3& v);
std::string debug(const Vec2& v);
std::string debug(const Transform& t);
std::string debug(const Aabb& b);

}  // namespace orvalinth::math
