// Surface bounds and picks of a real part checked against independent references: the optimal
// box OpenCASCADE computes for screw.step, and a ray cast on a fine mesh of the same body.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "scene_handle.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;

capi_test::SceneHandle open_corpus(const char* name) {
  return capi_test::SceneHandle(orvalinth_open((std::string(ORVALINTH_CORPUS_DIR) + "/" + name).c_str(), nullptr));
}

// The first node that owns its geometry and has GPU surfaces.
std::optional<std::uint32_t> surface_node(OrvalinthScene* scene) {
  for (std::uint32_t node = 0; node < orvalinth_node_count(scene); ++node) {
    if (orvalinth_node_instance_of(scene, node) != ORVALINTH_NONE) continue;
    if (orvalinth_node_surfaces(scene, node).face_count != 0) return node;
  }
  return std::nullopt;
}

// The inverse of the 3 x 3 part of a column-major 4 x 4 matrix, as a column-major placement.
std::array<double, 16> inverse_of(const float m[16]) {
  const auto at = [&](int row, int col) { return static_cast<double>(m[col * 4 + row]); };
  const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                     at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                     at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  std::array<double, 16> out{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Cofactor of (col, row) over the determinant.
      const int r0 = (col + 1) % 3, r1 = (col + 2) % 3, c0 = (row + 1) % 3, c1 = (row + 2) % 3;
      out[col * 4 + row] = (at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0)) / det;
    }
  }
  out[15] = 1;
  return out;
}

// The exact box of screw.step's one part, OpenCASCADE's optimal box (file frame, millimetres).
constexpr std::array<double, 3> screw_min{-27.8197, -10.8263, -34.5637};
constexpr std::array<double, 3> screw_max{-7.9765, 9.1737, 7.7315};

TEST(SurfaceTruth, ScrewBoundsHoldTheExactBoxWithinOnePercent) {
  auto scene = open_corpus("step/screw.step");
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  const auto node = surface_node(scene.get());
  ASSERT_TRUE(node);
  // The placed box is taken under placement x convention; undo the convention to stay in the
  // file's frame, where the reference box lives.
  float convention[16];
  orvalinth_surface_matrix(scene.get(), convention);
  const auto undo = inverse_of(convention);
  const OrvalinthBox64 box = orvalinth_node_bounds_placed64(scene.get(), *node, undo.data());
  const std::array<double, 3> lo{box.min_x, box.min_y, box.min_z}, hi{box.max_x, box.max_y, box.max_z};
  const double diagonal = std::hypot(screw_max[0] - screw_min[0], screw_max[1] - screw_min[1],
                                     screw_max[2] - screw_min[2]);
  // The reference is printed to four decimals.
  const double rounding = 1e-4;
  double worst = 0;
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    EXPECT_LE(lo[axis], screw_min[axis] + rounding);
    EXPECT_GE(hi[axis], screw_max[axis] - rounding);
    EXPECT_LE(screw_min[axis] - lo[axis], 0.01 * diagonal);
    EXPECT_LE(hi[axis] - screw_max[axis], 0.01 * diagonal);
    worst = std::max({worst, screw_min[axis] - lo[axis], hi[axis] - screw_max[axis]});
  }
  std::printf("screw.step surface bounds (%.4f, %.4f, %.4f) - (%.4f, %.4f, %.4f); widest margin %.3g = %.3g%% of "
              "the diagonal\n",
              lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], worst, 100 * worst / diagonal);
}

// Moller-Trumbore: the segment parameter in [0, 1] where the segment from o along d meets the
// triangle, if it does.
std::optional<double> segment_hits_triangle(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b,
                                            const Vec3& c) {
  const Vec3 e1 = b - a, e2 = c - a;
  const Vec3 p = d.cross(e2);
  const double det = e1.dot(p);
  if (std::fabs(det) < 1e-300) return std::nullopt;
  const double inv = 1 / det;
  const Vec3 s = o - a;
  const double u = s.dot(p) * inv;
  if (u < 0 || u > 1) return std::nullopt;
  const Vec3 q = s.cross(e1);
  const double v = d.dot(q) * inv;
  if (v < 0 || u + v > 1) return std::nullopt;
  const double t = e2.dot(q) * inv;
  if (t < 0 || t > 1) return std::nullopt;
  return t;
}

// The nearest hit of the segment on the mesh, as a segment parameter.
std::optional<double> mesh_cast(const orvalinth::mesh::Mesh& mesh, const Vec3& from, const Vec3& to) {
  const Vec3 d = to - from;
  std::optional<double> best;
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const auto t = segment_hits_triangle(from, d, mesh.positions[mesh.indices[i]], mesh.positions[mesh.indices[i + 1]],
                                         mesh.positions[mesh.indices[i + 2]]);
    if (t && (!best || *t < *best)) best = t;
  }
  return best;
}

// The distance of p from the nearest exact face surface of the body.
double off_surface(const TrimmedBrep& body, const Vec3& p) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& face : body.faces) {
    if (!face.surface) continue;
    const auto& surface = *body.surfaces[*face.surface];
    const auto uv = surface.project(p);
    if (!uv) continue;
    best = std::min(best, (surface.point(uv->x, uv->y) - p).length());
  }
  return best;
}

double distance_to_line(const Vec3& p, const Vec3& from, const Vec3& to) {
  const Vec3 d = to - from;
  return (p - from).cross(d).length() / d.length();
}

TEST(SurfaceTruth, ScrewPicksAgreeWithARayCastOnAFineMesh) {
  auto scene = open_corpus("step/screw.step");
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  const auto node = surface_node(scene.get());
  ASSERT_TRUE(node);
  const void* handle = orvalinth_node_brep(scene.get(), *node);
  ASSERT_NE(handle, nullptr);
  const auto& body = *static_cast<const TrimmedBrep*>(handle);

  // A fine mesh: quality 1 for both the chordal tolerance and the edge ceiling.
  const double size = body.extent();
  const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(1.0f, size);
  const auto mesh = orvalinth_brep::mesh(body, tolerance, orvalinth_brep::trimmed::edge_ceiling(1.0f, size));
  ASSERT_GT(mesh.indices.size(), 0u);

  const Vec3 lo{screw_min[0], screw_min[1], screw_min[2]}, hi{screw_max[0], screw_max[1], screw_max[2]};
  const double diagonal = (hi - lo).length();
  const Vec3 centre = (lo + hi) * 0.5;
  std::mt19937_64 random(20261214);
  const auto unit = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };
  // A point of the box around the part widened by `grow` diagonals on every side.
  const auto point_around = [&](double grow) {
    const Vec3 pad{grow * diagonal, grow * diagonal, grow * diagonal};
    const Vec3 a = lo - pad, b = hi + pad;
    return Vec3{a.x + unit() * (b.x - a.x), a.y + unit() * (b.y - a.y), a.z + unit() * (b.z - a.z)};
  };

  // Disagreements where a shift of the segment by twice the mesh tolerance changes the mesh's
  // answer are grazes of an edge or of the segment's end, not faults of the pick.
  const double graze = 2 * tolerance;
  const std::array<Vec3, 6> shifts{Vec3{graze, 0, 0}, Vec3{-graze, 0, 0}, Vec3{0, graze, 0},
                                   Vec3{0, -graze, 0}, Vec3{0, 0, graze}, Vec3{0, 0, -graze}};
  int hits = 0, misses = 0, grazes = 0, faults = 0, accurate = 0;
  double worst_on_surface = 0, worst_on_segment = 0, worst_to_mesh = 0;
  constexpr int segments = 1000;
  for (int k = 0; k < segments; ++k) {
    const Vec3 from = point_around(0.75);
    // Half the targets inside the part's box, so that some segments stop short of the surface.
    const Vec3 to = k % 2 == 0 ? point_around(0.1) : centre + (centre - from) * unit();
    double hit[3];
    const double from_c[3] = {from.x, from.y, from.z}, to_c[3] = {to.x, to.y, to.z};
    const bool picked = orvalinth_node_surface_pick(scene.get(), *node, from_c, to_c, hit);
    const auto meshed = mesh_cast(mesh, from, to);
    if (picked != meshed.has_value()) {
      const bool grazing = std::any_of(shifts.begin(), shifts.end(), [&](const Vec3& shift) {
        return mesh_cast(mesh, from + shift, to + shift).has_value() == picked;
      }) || mesh_cast(mesh, from, to + (to - from).normalized_or({0, 0, 1}) * (picked ? graze : -graze))
                                                   .has_value() == picked;
      (grazing ? grazes : faults) += 1;
      if (!grazing) {
        ADD_FAILURE() << "segment " << k << " (" << from.x << ", " << from.y << ", " << from.z << ") - (" << to.x
                      << ", " << to.y << ", " << to.z << "): pick " << (picked ? "hits" : "misses")
                      << ", the mesh does not";
      }
      continue;
    }
    if (!picked) {
      ++misses;
      continue;
    }
    ++hits;
    const Vec3 p{hit[0], hit[1], hit[2]};
    const Vec3 on_mesh = from + (to - from) * *meshed;
    const double on_surface = off_surface(body, p), on_segment = distance_to_line(p, from, to);
    worst_on_surface = std::max(worst_on_surface, on_surface);
    worst_on_segment = std::max(worst_on_segment, on_segment);
    worst_to_mesh = std::max(worst_to_mesh, (p - on_mesh).length());
    if (on_surface <= 1e-6 * diagonal && on_segment <= 1e-6 * diagonal) ++accurate;
  }
  std::printf("screw.step picks: %d hits, %d misses agree with the mesh (%zu triangles, tolerance %.3g); %d grazes, "
              "%d faults; %d of %d hits within 1e-6 of the diagonal (worst %.3g off the surface, %.3g off the "
              "segment); worst distance to the mesh hit %.3g\n",
              hits, misses, mesh.indices.size() / 3, tolerance, grazes, faults, accurate, hits,
              worst_on_surface / diagonal, worst_on_segment / diagonal, worst_to_mesh);
  EXPECT_GT(hits, segments / 10);
  EXPECT_GT(misses, segments / 10);
  EXPECT_EQ(faults, 0);
  EXPECT_GE(accurate, 0.99 * hits);
  // A hit on another face than the mesh's would lie far from the mesh hit.
  EXPECT_LE(worst_to_mesh, 0.01 * diagonal);
  orvalinth_brep_release(handle);
}

}  // namespace
