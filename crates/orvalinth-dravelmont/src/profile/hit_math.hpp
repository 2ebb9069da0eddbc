#pragma once
// A helper the curve hits and the free-form meets share.

namespace orvalinth_dravelmont::curve_hits {

inline double clamp01(double t) { return t < 0 ? 0.0 : (t > 1 ? 1.0 : t); }

}  // namespace orvalinth_dravelmont::curve_hits
