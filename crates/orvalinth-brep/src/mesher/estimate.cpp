// The triangle estimate of a body, without meshing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/grid.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/solid_faces.hpp"
#include "orvalinth_brep/stations.hpp"

namespace orvalinth_brep::solid {

namespace {

using trimmed::Patch;

// Corners of the face's boundary: samples where the boundary turns by more than about half a
// degree, at least 3 once there are 3 samples, at least 1.
std::uint64_t corner_count(const std::vector<Sample>& s) {
  // Samples are read as one closed ring, the first following the last. A sample that coincides
  // with a neighbour has no direction on that side and is not counted.
  std::uint64_t c = 0;
  const std::size_t n = s.size();
  if (n < 3) {
    c = n;
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      const Vec3 a = s[k].point - s[(k + n - 1) % n].point;
      const Vec3 b = s[(k + 1) % n].point - s[k].point;
      const double la = a.length(), lb = b.length();
      if (la > 1e-30 && lb > 1e-30 && (a * (1.0 / la)).dot(b * (1.0 / lb)) < 0.99996) ++c;
    }
    // A circle of 40 samples turns 9 degrees at each and counts 40; one of 1000 turns 0.36
    // degrees, under the limit, and counts 3.
    if (c < 4) c = 3;
  }
  return c == 0 ? 1 : c;
}

// Whether the normals of a 3 by 3 lattice over the domain stay within the mesher's flatness.
bool normals_agree(const Patch& patch) {
  const auto [ur, vr] = patch.param_domain();
  std::optional<Vec3> reference;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cell centres, off the domain's borders: over 0..6 the lattice reads 1, 3 and 5.
      const Vec3 n = patch.normal(ur.first + ((i + 0.5) * (ur.second - ur.first)) / 3,
                                  vr.first + ((j + 0.5) * (vr.second - vr.first)) / 3);
      const double len = n.length();
      // A vanishing or NaN normal has no say; if all nine are skipped, the face passes as flat.
      if (!(len > 1e-30)) continue;
      const Vec3 unit = n * (1.0 / len);
      if (!reference) {
        reference = unit;
        continue;
      }
      // Each normal is held against the first usable one, within about 2.1 degrees. Written
      // negated so that a NaN also counts as disagreement.
      if (!(unit.dot(*reference) > 0.9993)) return false;
    }
  return true;
}

// Stations of lo..hi along one direction: bend lines inside and the ends, refined.
std::vector<double> stations(grid::PointFn point, const std::array<double, 7>& cross, const std::vector<double>& bends,
                             double lo, double hi, double chord_limit, double tolerance) {
  // The 0 is the step limit, and a limit that is not positive means none; the same goes for a
  // chord limit of 0.
  return grid::adaptive_stations(point, cross, bends, lo, hi, chord_limit, 0, tolerance);
}

// Six tenths of a by b cells, the product saturating instead of wrapping: 10 by 10 gives 60.
std::uint64_t sixty_percent(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t cells = orvalinth::sat_mul<std::uint64_t>(a, b);
  return orvalinth::saturating_cast<std::uint64_t>(static_cast<double>(cells) * 0.6);
}

std::uint64_t curved_count(const Patch& patch, const std::vector<Sample>& samples, double tolerance,
                           double edge_ceiling) {
  const auto [bu, bv] = patch.bend_lines();
  double ua, ub, va, vb;
  if (patch.grid_meshable()) {
    const auto [ur, vr] = patch.param_domain();
    ua = ur.first, ub = ur.second, va = vr.first, vb = vr.second;
  } else {
    // Without a grid, the range is the box of the boundary samples. The NaN start relies on a min
    // and max that ignore NaN, and on the caller having ruled out empty samples.
    ua = ub = va = vb = NAN;
    for (const Sample& s : samples) {
      ua = orvalinth::inline_fmin(ua, s.uv.x);
      ub = orvalinth::inline_fmax(ub, s.uv.x);
      va = orvalinth::inline_fmin(va, s.uv.y);
      vb = orvalinth::inline_fmax(vb, s.uv.y);
    }
  }
  std::array<double, 7> vs7{}, us7{};
  for (int k = 0; k <= 6; ++k) {
    // Seven evenly spaced cross lines, both ends included: over 0..12 they lie at 0, 2, 4 and so
    // on to 12.
    vs7[static_cast<std::size_t>(k)] = va + (k * (vb - va)) / 6;
    us7[static_cast<std::size_t>(k)] = ua + (k * (ub - ua)) / 6;
  }
  const auto along_u = [&](double s, double v) { return patch.point(s, v); };
  // The station comes first and the cross value second in both functions, so this one swaps them
  // for the patch.
  const auto along_v = [&](double s, double u) { return patch.point(u, s); };
  if (patch.grid_meshable()) {
    // A negative or NaN ceiling becomes 0, which sets no chord limit.
    const double chord = edge_ceiling > 0 ? edge_ceiling : 0;
    auto [us, vs] = cap_grid(
        stations(along_u, vs7, bu, orvalinth::inline_fmin(ua, ub), orvalinth::inline_fmax(ua, ub), chord, tolerance),
        stations(along_v, us7, bv, orvalinth::inline_fmin(va, vb), orvalinth::inline_fmax(va, vb), chord, tolerance));
    // Counts cells, one fewer than the stations each way: 11 by 11 stations give 100 cells, hence
    // 60.
    return sixty_percent(us.size() > 1 ? us.size() - 1 : 0, vs.size() > 1 ? vs.size() - 1 : 0);
  }
  const auto us = densify(stations(along_u, vs7, bu, ua, ub, 0, tolerance), ua, ub);
  const auto vs = densify(stations(along_v, us7, bv, va, vb, 0, tolerance), va, vb);
  // Counts inner stations only, since the boundary is counted by its corners: 12 by 12 stations
  // leave 10 by 10, hence 60. The edge ceiling plays no part here.
  return sixty_percent(us.size() > 2 ? us.size() - 2 : 0, vs.size() > 2 ? vs.size() - 2 : 0);
}

std::uint64_t face_estimate(const SolidFace& face, double tolerance, double edge_ceiling) {
  std::vector<Sample> samples;
  for (const FaceLoop& loop : face.loops) {
    // One seed passes through a loop's trims in order; the next loop starts with a new one.
    Seed seed;
    for (const Trim* trim : loop.trims) {
      if (trim == nullptr) continue;
      const auto s = trim->samples(seed, tolerance);
      samples.insert(samples.end(), s.begin(), s.end());
    }
  }
  const std::uint64_t c = corner_count(samples);
  // The null test must stay ahead of the calls on the patch. A face without samples gets 1 from
  // the corner count.
  if (face.patch == nullptr || face.patch->is_flat() || normals_agree(*face.patch) || samples.empty()) return c;
  const std::uint64_t x = curved_count(*face.patch, samples, tolerance * ring_share, edge_ceiling);
  // A triangulated disc has about two triangles per inner point, so twice the points is a rough
  // upper figure: 60 inside and 4 corners give 128.
  return orvalinth::sat_mul<std::uint64_t>(orvalinth::sat_add<std::uint64_t>(x, c), 2);
}

}  // namespace

// Every face adds at least 1, and the sum stops at the largest value instead of wrapping.
std::uint64_t estimate_solid(std::span<const SolidFace> faces, double tolerance, double edge_ceiling) {
  std::uint64_t total = 0;
  for (const SolidFace& face : faces)
    total = orvalinth::sat_add<std::uint64_t>(total, face_estimate(face, tolerance, edge_ceiling));
  return total;
}

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed_brep {

std::uint64_t estimate_triangles(const TrimmedBrep& body, double tolerance, double edge_ceiling) {
  return with_solid_faces_as(body, [&](std::span<const solid::SolidFace> faces, std::span<const Index>) {
    return solid::estimate_solid(faces, tolerance, edge_ceiling);
  });
}

// A cheap weight that evaluates no surface point: NURBS faces count by degree and control net
// size, any other face, or one without a surface, as 1.
std::uint64_t mesh_work(const TrimmedBrep& body) {
  std::uint64_t work = 0;
  for (std::size_t f = 0; f < body.faces.size(); ++f) {
    const Surface* surface = face_surface(body, f);
    const auto* nurbs = surface != nullptr ? std::get_if<orvalinth::nurbs::surface::NurbsSurface>(surface) : nullptr;
    work = orvalinth::sat_add<std::uint64_t>(
        work, nurbs != nullptr ? face_work(nurbs->degree_u, nurbs->degree_v, nurbs->count_u, nurbs->count_v) : 1);
  }
  return work;
}

}  // namespace orvalinth_brep::trimmed_brep
