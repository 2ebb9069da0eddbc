#pragma once
// Meshes and documents the writer tests and benchmarks share.

#include <cstdint>

#include "orvalinth/document.hpp"

namespace orvalinth_peers {

using orvalinth::Mesh;
using orvalinth::math::Vec3;

// A closed sphere wound counter-clockwise seen from outside, with unit normals: a vertex at each
// pole, `stacks - 1` rings of `slices` vertices, 2 x slices x (stacks - 1) triangles. A non-zero
// `bumps` adds that many waves of relief (amplitude 0.05 x radius) in both directions.
Mesh sphere(const Vec3& centre, double radius, std::uint32_t stacks, std::uint32_t slices, std::uint32_t bumps = 0);

// An axis-aligned box of 24 vertices (flat normals per side) and 12 triangles.
Mesh box(const Vec3& low, const Vec3& high);

// A small assembly the scene writers are checked on. Node by node:
//   0 "assembly"  root without geometry; children 1, 2, 3, 5, 6
//   1 "bracket"   a box in red, moved
//   2 "pin A"     an instance of node 4, turned and moved (no colour of its own)
//   3 "pin B"     an instance of node 4, moved
//   4 "pin"       the prototype: a sphere in blue; no parent
//   5 "skewed"    a box under a sheared placement, its colour (2, 255, 0.5, 1) out of range
//   6 "mirrored"  a box under a mirroring placement, same red as the bracket
//   7 "loose"     a parentless box without colour (not reached from the roots)
orvalinth::CadDocument assembly_document();

// A document whose one root part holds `mesh` under the identity placement.
orvalinth::CadDocument single_part_document(Mesh mesh, const std::string& name = "part");

}  // namespace orvalinth_peers
