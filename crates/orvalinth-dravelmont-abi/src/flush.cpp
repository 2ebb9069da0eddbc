// The object layer's merge of flush faces: the kernel's merge on the solid's body, colours
// inherited from the solid.

#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::solid {

Made<Solid> merge_flush(const Solid& solid) {
  // The kernel's merge cannot fail: with nothing to merge it hands back a copy.
  Solid merged = Solid::over(Body::make(orvalinth_dravelmont::flush::merge_flush(*solid.brep)));
  const Solid* operands[] = {&solid};
  return colour::inherit(std::move(merged), operands);
}

}  // namespace orvalinth_dravelmont_abi::solid
