// Join, cut, common and the split of a sheet through the object layer: the kernel's boolean on
// the operands' shared bodies, its errors named after the operation, colours inherited from both
// operands.

#include <array>
#include <cstdint>
#include <string_view>

#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::solid {

namespace {

using orvalinth::unexpected;
using orvalinth_dravelmont::boolean::BooleanOp;

// One boolean: the tolerance checked, the kernel run with a as its first operand, the result
// named after `op` and coloured from a, then b.
Made<Solid> combine(const Solid& a, const Solid& b, BooleanOp code, const ProgressFn& progress, double tolerance,
                    std::string_view op) {
  if (auto ok = check_tolerance(tolerance, op); !ok) return unexpected(ok.error());
  auto made = built(orvalinth_dravelmont::boolean::combine_with(*a.brep, *b.brep, code, progress, tolerance), op);
  if (!made) return made;
  const std::array<const Solid*, 2> operands{&a, &b};
  return colour::inherit(std::move(*made), operands);
}

}  // namespace

Made<Solid> join(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance) {
  return combine(a, b, BooleanOp::join, progress, tolerance, "join");
}

Made<Solid> cut(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance) {
  return combine(a, b, BooleanOp::cut, progress, tolerance, "cut");
}

Made<Solid> common(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance) {
  return combine(a, b, BooleanOp::common, progress, tolerance, "common");
}

Made<Solid> split_sheet(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance) {
  return combine(a, b, BooleanOp::split, progress, tolerance, "split_sheet");
}

}  // namespace orvalinth_dravelmont_abi::solid
