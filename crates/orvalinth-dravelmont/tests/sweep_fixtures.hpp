#pragma once
// What every swept solid is held to in the sweep tests: its face count, a closed mesh whose edges
// pair up in opposite directions, and the expected volume and area.

#include <gtest/gtest.h>

#include <cstddef>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace sweep_fixtures {

// The solid meshed at chordal `tolerance`; volume and area within `within` of the figures.
inline void expect_closed_solid(const orvalinth_brep::TrimmedBrep& body, std::size_t faces, double volume,
                                double area, double tolerance, double within) {
  namespace closure = orvalinth_dravelmont::closure;
  EXPECT_EQ(body.faces.size(), faces);
  EXPECT_EQ(closure::leaked_edges(body, tolerance), 0u);
  EXPECT_EQ(closure::unpaired_edges(body, tolerance), 0u);
  const orvalinth::mesh::Mesh mesh = orvalinth_brep::mesh(body, tolerance, 0);
  EXPECT_NEAR(mesh.signed_volume() / volume, 1, within);
  EXPECT_NEAR(orvalinth_test::area_of(mesh) / area, 1, within);
}

}  // namespace sweep_fixtures
