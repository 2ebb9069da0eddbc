#pragma once
// Point comparisons, printing both points when they fail: each coordinate within a tolerance
// (expect_near), or the distance between them within it (expect_within).

#include <gtest/gtest.h>

#include "orvalinth/math.hpp"

namespace orvalinth_test {

inline void expect_near(const orvalinth::math::Vec3& a, const orvalinth::math::Vec3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

inline void expect_near(const orvalinth::math::Vec2& a, const orvalinth::math::Vec2& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

inline void expect_within(const orvalinth::math::Vec3& a, const orvalinth::math::Vec3& b, double tol = 1e-12) {
  EXPECT_LE(a.distance(b), tol) << a.x << " " << a.y << " " << a.z << " vs " << b.x << " " << b.y << " " << b.z;
}

}  // namespace orvalinth_test
