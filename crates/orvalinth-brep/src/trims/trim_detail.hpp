#pragma once
// Private helpers of the trim sources.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/trim_adapter.hpp"

namespace orvalinth_brep::trims_detail {

using orvalinth::overloaded;

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Surface;

inline bool is_plane(const Surface& s) { return std::holds_alternative<orvalinth::nurbs::geometry::Plane>(s); }

inline Vec3 surface_at(const Surface& s, const Vec2& uv) { return s.point(uv.x, uv.y); }

// Closed flags for keeping samples on one branch: the elementary kinds wrap through their own
// formulas and count as open; the other kinds answer by sampling.
inline std::pair<bool, bool> branch_closed(const Surface& s) {
  if (s.is_elementary()) return {false, false};
  return s.closed();
}

// The periods |ub - ua| and |vb - va| of the surface's domain.
inline std::pair<double, double> domain_periods(const Surface& s) {
  auto [ur, vr] = s.domain();
  return {std::abs(ur.second - ur.first), std::abs(vr.second - vr.first)};
}

// The pieces joined into one text.
inline std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

}  // namespace orvalinth_brep::trims_detail
