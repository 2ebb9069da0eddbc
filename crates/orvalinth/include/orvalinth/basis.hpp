#pragma once
// Small plane and frame helpers the modelling kernel's builders and writers share.

#include <span>
#include <utility>

#include "orvalinth/math.hpp"

namespace orvalinth::math {

// Two unit vectors (e1, e2) that make (e1, e2, d) a right-handed orthonormal frame, d being `v`
// made unit ((0, 0, 1) for a vector of length at most 1e-30). e1 is d crossed with the axis after
// d's dominant one (x -> y, y -> z, z -> x).
std::pair<Vec3, Vec3> orthonormal_basis(const Vec3& v) noexcept;

// The signed area of the closed polygon (the last point pairs with the first): positive when it
// runs counter-clockwise; 0 for fewer than two points.
double signed_area(std::span<const Vec2> points) noexcept;

}  // namespace orvalinth::math
