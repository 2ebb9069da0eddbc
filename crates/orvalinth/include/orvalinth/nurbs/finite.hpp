#pragma once
// Whether geometry holds only finite numbers. Readers build bodies from numbers in files, and a
// text such as 1.E400 or nan reads as an infinity or a NaN that would otherwise travel into
// meshes, boxes and saved files; they test what they built with these before keeping it.

#include <span>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth::nurbs::geometry {

// Every coordinate, radius, angle, weight, knot and parameter range of the curve (through a
// trimmed curve's basis) is finite. An unsupported curve has none and is finite.
bool is_finite(const Curve& curve) noexcept;

// Every number of the surface is finite, its frame's and its profile curves' included.
bool is_finite(const Surface& surface) noexcept;

bool is_finite(const Frame& frame) noexcept;

// Every coordinate of every point is finite.
bool is_finite(std::span<const math::Vec3> points) noexcept;

// Every control point and weight is finite.
bool is_finite(std::span<const bezier::RationalBezier> segments) noexcept;

// Every position, normal and uv is finite.
bool is_finite(const mesh::Mesh& mesh) noexcept;

// The mesh, every edge polyline point and every edge piece are finite.
bool is_finite(const Built& built) noexcept;

}  // namespace orvalinth::nurbs::geometry
