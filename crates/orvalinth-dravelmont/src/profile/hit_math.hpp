#pragma once
// Plane helpers the curve hits and the free-form meets share.

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont::curve_hits {

inline double clamp01(double t) { return t < 0 ? 0.0 : (t > 1 ? 1.0 : t); }
inline double cross(const orvalinth::math::Vec2& a, const orvalinth::math::Vec2& b) { return a.x * b.y - a.y * b.x; }

}  // namespace orvalinth_dravelmont::curve_hits
