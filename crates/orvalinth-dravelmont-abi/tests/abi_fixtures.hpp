#pragma once
// Solids for the object layer's tests.

#include <gtest/gtest.h>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace abi_fixtures {

using orvalinth_dravelmont_abi::Solid;

// A solid over a primitive's body; the test fails when the primitive is refused.
inline Solid solid_of(orvalinth_dravelmont::primitive::Built body) {
  EXPECT_TRUE(body);
  auto made = orvalinth_dravelmont_abi::solid::built(std::move(body), "primitive");
  EXPECT_TRUE(made);
  return std::move(*made);
}

inline Solid cuboid(double x, double y, double z) { return solid_of(orvalinth_dravelmont::primitive::cuboid(x, y, z)); }

inline constexpr double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace abi_fixtures
