// Fillets and chamfers of the object layer: the caller's u32 edge rows widened for the kernel,
// the rounded solid wrapped under the operation's name with its colours inherited from the source.

#include <array>
#include <vector>

#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::solid {

namespace {

using orvalinth::unexpected;

std::vector<orvalinth_brep::Index> widened(std::span<const std::uint32_t> edges) {
  return std::vector<orvalinth_brep::Index>(edges.begin(), edges.end());
}

Made<Solid> coloured(const Solid& source, Made<Solid> made) {
  if (!made) return made;
  const std::array<const Solid*, 1> operands{&source};
  return colour::inherit(std::move(*made), operands);
}

}  // namespace

Made<Solid> fillet(const Solid& solid, std::span<const std::uint32_t> edges, const ProgressFn& progress, double radius,
                   double tolerance) {
  if (auto ok = check_tolerance(tolerance, "fillet"); !ok) return unexpected(ok.error());
  const auto rows = widened(edges);
  return coloured(solid, built(orvalinth_dravelmont::fillet::fillet_with(*solid.brep, rows, radius, tolerance, &progress),
                               "fillet"));
}

Made<Solid> chamfer(const Solid& solid, std::span<const std::uint32_t> edges, double distance, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "chamfer"); !ok) return unexpected(ok.error());
  const auto rows = widened(edges);
  return coloured(solid, built(orvalinth_dravelmont::fillet::chamfer(*solid.brep, rows, distance, tolerance), "chamfer"));
}

}  // namespace orvalinth_dravelmont_abi::solid
