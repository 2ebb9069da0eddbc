// The object layer's take-back and redo of rounds and chamfers: the tolerance checked where the
// call takes one (the kernel does not use it), the kernel's operation on the solid's body, and
// colours inherited from the solid.

#include "orvalinth_dravelmont/refillet.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::solid {

namespace {

Made<Solid> inherited(orvalinth::Result<TrimmedBrep, BuildError> result, const Solid& source, std::string_view op) {
  auto made = built(std::move(result), op);
  if (!made) return made;
  const Solid* operands[] = {&source};
  return colour::inherit(std::move(*made), operands);
}

}  // namespace

Made<Solid> refillet(const Solid& solid, std::uint32_t face, double radius, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "refillet"); !ok) return orvalinth::unexpected(ok.error());
  return inherited(orvalinth_dravelmont::refillet::refillet(*solid.brep, face, radius), solid, "refillet");
}

Made<Solid> rechamfer(const Solid& solid, std::uint32_t face, double distance, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "rechamfer"); !ok) return orvalinth::unexpected(ok.error());
  return inherited(orvalinth_dravelmont::refillet::rechamfer(*solid.brep, face, distance), solid, "rechamfer");
}

Made<Solid> unfillet(const Solid& solid, std::uint32_t face) {
  return inherited(orvalinth_dravelmont::refillet::unfillet(*solid.brep, face), solid, "unfillet");
}

Made<Solid> unchamfer(const Solid& solid, std::uint32_t face) {
  return inherited(orvalinth_dravelmont::refillet::unchamfer(*solid.brep, face), solid, "unchamfer");
}

}  // namespace orvalinth_dravelmont_abi::solid
