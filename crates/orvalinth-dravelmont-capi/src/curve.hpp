#pragma once
// Filling the exact-curve record from a curve row; the record's arrays are lent by the row.

#include <cstdint>
#include <cstring>

#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/query.hpp"

namespace orvalinth_dravelmont_capi {

inline void fill_curve(const orvalinth_dravelmont_abi::query::CurveRow& r, OrvalinthDravelmontCurve* out) {
  const auto low32 = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  OrvalinthDravelmontCurve c{};
  // Kind words are string literals: their data ends in a NUL.
  c.kind = r.kind.data();
  std::memcpy(c.placement, r.placement.data(), sizeof c.placement);
  c.r1 = r.r1;
  c.r2 = r.r2;
  c.t0 = r.t0;
  c.t1 = r.t1;
  c.degree = r.degree;
  c.knots = r.knots.empty() ? nullptr : r.knots.data();
  c.knot_count = low32(r.knots.size());
  c.points = r.control_points.empty() ? nullptr : r.control_points.data();
  c.point_count = low32(r.control_points.size() / 3);
  c.weights = r.weights ? r.weights->data() : nullptr;
  *out = c;
}

}  // namespace orvalinth_dravelmont_capi
