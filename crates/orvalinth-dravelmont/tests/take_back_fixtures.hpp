#pragma once
// Bodies for the tests and benchmarks of flush merging and of the take-back of rounds: faces
// built directly through the topology builder, as joins and fillets would leave them.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace take_back_fixtures {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;

// A planar face through the corners (in order), its frame's z along the loop's turning, its sides
// straight edges.
inline void flat_face(orvalinth_dravelmont::Topology& builder, const std::vector<Vec3>& corners) {
  Vec3 newell{0, 0, 0};
  for (std::size_t i = 0; i < corners.size(); ++i) newell += corners[i].cross(corners[(i + 1) % corners.size()]);
  const Vec3 z = newell.normalized_or({0, 0, 1});
  const Vec3 x = (corners[1] - corners[0]).normalized_or({1, 0, 0});
  builder.face_with_straight_edges(geo::Surface(geo::Plane{geo::Frame{corners[0], x, z.cross(x), z}}), corners);
}

// The box [0, 10 n] x [0, 10] x [0, 10] whose four long sides are each made of n squares, as n
// cubes joined in a row leave it: 4 n + 2 faces, all wound outward.
inline TrimmedBrep cube_row(int n) {
  auto b = orvalinth_dravelmont::Topology::with_weld_tolerance(1e-6);
  const double end = 10.0 * n;
  flat_face(b, {{0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 0}});
  flat_face(b, {{end, 0, 0}, {end, 10, 0}, {end, 10, 10}, {end, 0, 10}});
  for (int k = 0; k < n; ++k) {
    const double x0 = 10.0 * k, x1 = x0 + 10;
    flat_face(b, {{x0, 0, 0}, {x1, 0, 0}, {x1, 0, 10}, {x0, 0, 10}});
    flat_face(b, {{x0, 10, 0}, {x0, 10, 10}, {x1, 10, 10}, {x1, 10, 0}});
    flat_face(b, {{x0, 0, 0}, {x0, 10, 0}, {x1, 10, 0}, {x1, 0, 0}});
    flat_face(b, {{x0, 0, 10}, {x1, 0, 10}, {x1, 10, 10}, {x0, 10, 10}});
  }
  return std::move(b).finish();
}

// A sheet of n x n unit squares tiling [0, n]^2 in the plane z = 0, each its own face.
inline TrimmedBrep square_tiles(int n) {
  auto b = orvalinth_dravelmont::Topology::with_weld_tolerance(1e-6);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = i, y = j;
      flat_face(b, {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}});
    }
  return std::move(b).finish();
}

// One planar face, the square [0, 10]^2, whose outline has n points per side joined by straight
// edges (kept as they are: no edge merging).
inline TrimmedBrep dense_square(int n) {
  std::vector<Vec3> pts;
  for (int side = 0; side < 4; ++side)
    for (int i = 0; i < n; ++i) {
      const double t = 10.0 * i / n;
      pts.push_back(side == 0 ? Vec3{t, 0, 0} : side == 1 ? Vec3{10, t, 0} : side == 2 ? Vec3{10 - t, 10, 0} : Vec3{0, 10 - t, 0});
    }
  auto b = orvalinth_dravelmont::Topology::with_weld_tolerance(1e-9);
  b.face_with_straight_edges(geo::Surface(geo::Plane{}), pts);
  return std::move(b).finish_chords();
}

// A loop given as runs: each run's points from its start up to (not including) the next run's
// start, all on one curve slot.
struct Run {
  std::vector<Vec3> points;
  std::optional<orvalinth_dravelmont::Index> curve;
};

inline std::pair<std::vector<Vec3>, orvalinth_dravelmont::CurveSlots> loop_of(const std::vector<Run>& runs,
                                                                              bool backwards) {
  std::vector<Vec3> pts;
  orvalinth_dravelmont::CurveSlots slots;
  for (const auto& run : runs)
    for (const Vec3& p : run.points) {
      pts.push_back(p);
      slots.push_back(run.curve);
    }
  if (!backwards) return {pts, slots};
  // The same loop the other way round: segment i of the reversed loop is the old segment
  // n - 2 - i run backwards.
  const std::size_t n = pts.size();
  std::vector<Vec3> rp(n);
  orvalinth_dravelmont::CurveSlots rs(n);
  for (std::size_t i = 0; i < n; ++i) {
    rp[i] = pts[n - 1 - i];
    rs[i] = slots[(2 * n - 2 - i) % n];
  }
  return {rp, rs};
}

// A 100 x 100 x 10 plate with 10 x 10 holes of radius 3 at (5 + 10 i, 5 + 10 j), every hole's
// mouth rounded r 0.5: a torus band between the top face and the hole's wall. 206 faces.
inline TrimmedBrep holed_plate() {
  using orvalinth_dravelmont::Topology;
  const int n = 24;
  Topology b = Topology::with_weld_tolerance(1e-6);
  const auto frame_at = [](double x, double y, double z) { return geo::Frame{{x, y, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; };
  const auto ring = [&](double cx, double cy, double r, double z) {
    std::vector<Vec3> out;
    for (int i = 0; i < n; ++i)
      out.push_back({cx + r * std::cos(2 * std::numbers::pi * i / n), cy + r * std::sin(2 * std::numbers::pi * i / n), z});
    return out;
  };
  const auto reversed_ring = [&](std::vector<Vec3> r) {
    std::reverse(r.begin() + 1, r.end());
    return r;
  };
  std::vector<Run> top_holes_runs, bottom_holes_runs;
  std::vector<std::vector<Vec3>> top_holes, bottom_holes;
  std::vector<std::optional<orvalinth_dravelmont::CurveSlots>> top_slots, bottom_slots;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const double cx = 5 + 10 * i, cy = 5 + 10 * j;
      const auto circle = [&](double r, double z) {
        return b.intern_curve(geo::Circle{r, {0, 2 * std::numbers::pi}, frame_at(cx, cy, z)});
      };
      const auto low = circle(3, 0), high = circle(3, 9.5), mouth = circle(3.5, 10);
      const auto wall_seam = b.intern_curve(geo::Line{{cx + 3, cy, 0}, {cx + 3, cy, 9.5}});
      const auto band_seam = b.intern_curve(
          geo::Circle{0.5, {0, 2 * std::numbers::pi}, geo::Frame{{cx + 3.5, cy, 9.5}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}});
      // The wall faces the hole's axis: its loop runs the other way round in its parameters.
      auto top_ring = ring(cx, cy, 3, 9.5);
      std::vector<Vec3> down_ring = ring(cx, cy, 3, 0);
      std::vector<Vec3> high_back;
      for (int k = 0; k < n; ++k) high_back.push_back(top_ring[(n - k) % n]);
      auto wall = loop_of({{down_ring, low}, {{{cx + 3, cy, 0}}, wall_seam}, {high_back, high},
                                 {{{cx + 3, cy, 9.5}}, wall_seam}},
                                true);
      b.build_face(geo::Surface(geo::Cylinder{frame_at(cx, cy, 0), 3}), wall.first, wall.second, {}, std::nullopt,
                   true);
      std::vector<Vec3> arc;
      for (int k = 1; k < 6; ++k) {
        const double v = std::numbers::pi / 2 + std::numbers::pi / 2 * k / 6;
        arc.push_back({cx + 3.5 + 0.5 * std::cos(v), cy, 9.5 + 0.5 * std::sin(v)});
      }
      std::vector<Vec3> arc_back(arc.rbegin(), arc.rend());
      std::vector<Vec3> seam_up{{cx + 3.5, cy, 10}};
      seam_up.insert(seam_up.end(), arc.begin(), arc.end());
      std::vector<Vec3> seam_down{{cx + 3, cy, 9.5}};
      seam_down.insert(seam_down.end(), arc_back.begin(), arc_back.end());
      auto band = loop_of({{ring(cx, cy, 3.5, 10), mouth}, {seam_up, band_seam}, {high_back, high},
                                 {seam_down, band_seam}},
                                false);
      b.build_face(geo::Surface(geo::Torus{frame_at(cx, cy, 9.5), 3.5, 0.5}), band.first, band.second, {},
                   std::nullopt, false);
      top_holes.push_back(reversed_ring(ring(cx, cy, 3.5, 10)));
      top_slots.emplace_back(orvalinth_dravelmont::CurveSlots(n, mouth));
      bottom_holes.push_back(ring(cx, cy, 3, 0));
      bottom_slots.emplace_back(orvalinth_dravelmont::CurveSlots(n, low));
    }
  const std::vector<Vec3> top{{0, 0, 10}, {100, 0, 10}, {100, 100, 10}, {0, 100, 10}};
  const std::vector<Vec3> bottom{{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}};
  b.build_face(geo::Surface(geo::Plane{frame_at(0, 0, 10)}), top, std::nullopt, top_holes, top_slots, false);
  b.build_face(geo::Surface(geo::Plane{geo::Frame{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}), bottom,
               std::nullopt, bottom_holes, bottom_slots, false);
  const Vec3 c[4] = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
  for (int k = 0; k < 4; ++k) {
    const Vec3 a = c[k], e = c[(k + 1) % 4];
    const Vec3 x = (e - a) / 100;
    const Vec3 z = x.cross({0, 0, 1});
    b.build_face(geo::Surface(geo::Plane{geo::Frame{a, x, {0, 0, 1}, z}}),
                 std::vector<Vec3>{a, e, e + Vec3{0, 0, 10}, a + Vec3{0, 0, 10}}, std::nullopt, {}, std::nullopt, false);
  }
  return std::move(b).finish();
}


}  // namespace take_back_fixtures
