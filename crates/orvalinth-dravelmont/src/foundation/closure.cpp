/*
 * Counts the edges that keep a solid's mesh from being closed. Both counts mesh the solid at the
 * given tolerance and weld nearby positions first, so that coincident vertices of neighbouring
 * faces do not pass for gaps.
 */
#include "orvalinth_dravelmont/closure.hpp"

#include <cmath>
#include <limits>

#include "orvalinth/mesh_boundary.hpp"
#include "orvalinth_brep/body_mesh.hpp"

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
  if (!std::isfinite(diagonal)) return out;
  // The weld distance follows the mesh size: a diagonal of 100 gives 1e-4, and a single point
  // gives 1e-15. An empty mesh has an infinite diagonal and has already returned unwelded.
  out.weld_positions(std::fmax(diagonal, 1e-9) * 1e-6);
  return out;
}

namespace {

Mesh welded_mesh_of(const orvalinth_brep::TrimmedBrep& solid, double tolerance) {
  return welded_for_closure(orvalinth_brep::mesh(solid, tolerance, 0));
}

}  // namespace

std::uint64_t leaked_edges(const orvalinth_brep::TrimmedBrep& solid, double tolerance) {
  return orvalinth::mesh::boundary_edge_count(welded_mesh_of(solid, tolerance));
}

std::uint64_t unpaired_edges(const orvalinth_brep::TrimmedBrep& solid, double tolerance) {
  return welded_mesh_of(solid, tolerance).unpaired_edge_count();
}

}  // namespace orvalinth_dravelmont::closure
