/*
 * Welds a copy of a mesh at a millionth of its bounding box diagonal.
 */
#include "orvalinth_dravelmont/closure.hpp"

#include <cmath>
#include <limits>

namespace orvalinth_dravelmont::closure {

Mesh welded_for_closure(const Mesh& mesh) {
  using orvalinth::math::Vec3;
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const Vec3& p : mesh.positions) {
    lo = lo.min(p);
    hi = hi.max(p);
  }
  double diagonal = (hi - lo).length();
  Mesh out = mesh;
  // With no positions the box stays inverted, the diagonal is not finite and the copy returns
  // unwelded.
  if (!std::isfinite(diagonal)) return out;
  out.weld_positions(std::fmax(diagonal, 1e-9) * 1e-6);
  return out;
}

}  // namespace orvalinth_dravelmont::closure
