#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/bounds.hpp"
#include "orvalinth_dravelmont/outline.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"
#include "orvalinth_dravelmont/triple_zones.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

namespace geo = orvalinth::nurbs::geometry;

bool has_implicit_form(const Surface& s) {
  return std::holds_alternative<geo::Plane>(s) || std::holds_alternative<geo::Cylinder>(s) ||
         std::holds_alternative<geo::Cone>(s) || std::holds_alternative<geo::Sphere>(s) ||
         std::holds_alternative<geo::Torus>(s);
}

// The outlined faces that may take part in a triple point, per solid.
std::array<triple::Candidates, 2> triple_candidates(FaceRun& run) {
  std::array<triple::Candidates, 2> out;
  for (const OutlinedFace& entry : run.outlined) {
    const FaceKey& key = entry.key;
    triple::Candidates& mine = out[key.solid];
    if (mine.contains(key.face)) continue;
    const Surface* surface = run.geometry->surface(key.tag());
    if (!surface || !has_implicit_form(*surface)) continue;
    const auto& triangles = (*run.triangles)[key.solid];
    const auto found = triangles.find(key.face);
    if (found == triangles.end()) continue;
    constexpr double inf = std::numeric_limits<double>::infinity();
    orvalinth::math::Aabb bounds{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const Triangle& t : found->second)
      for (const Vec3& p : t) grow(bounds, p);
    mine.emplace(key.face, triple::Candidate{*surface, found->second, bounds});
  }
  return out;
}

double segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const double len2 = ab.dot(ab);
  const double t = len2 > 0 ? std::clamp((p - a).dot(ab) / len2, 0.0, 1.0) : 0.0;
  return (p - (a + ab * t)).length();
}

// Whether every point of one chain lies within `reach` of the other chain's polyline.
bool chain_near(std::span<const PoolIndex> from, std::span<const PoolIndex> to, std::span<const Vec3> points,
                double reach) {
  for (PoolIndex v : from) {
    bool near = to.size() == 1 && (points[v] - points[to[0]]).length() <= reach;
    for (std::size_t k = 0; k + 1 < to.size() && !near; ++k)
      near = segment_distance(points[v], points[to[k]], points[to[k + 1]]) <= reach;
    if (!near) return false;
  }
  return true;
}

// A loop that runs out along the line where the solids meet and back again, no wider than a
// hundredth of the tolerance anywhere: a crumb of the fragments there (where the other solid's
// surface passes through a pole of this one, its fan cuts this face into slivers), not a
// boundary. Measured against the whole tolerance, narrow real faces were taken for crumbs where
// the tolerance is coarse (a wall's opening cut at its size / 217 lost a face). Long loops are
// never taken for crumbs (the test is quadratic in the loop's length).
bool is_crumb(const Ring& loop, std::span<const Vec3> points, const VertexFaces& faces, double tolerance) {
  const std::size_t n = loop.size();
  if (n < 3 || n > 4096) return false;
  Vec3 twice_area{0, 0, 0};
  double perimeter = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = faces.find(loop[i]);
    if (found == faces.end() || !on_both_solids(found->second)) return false;
    const Vec3& a = points[loop[i]];
    const Vec3& b = points[loop[(i + 1) % n]];
    twice_area = twice_area + a.cross(b);
    perimeter += (b - a).length();
  }
  const double width = 0.01 * tolerance;
  if (!(twice_area.length() < width * perimeter)) return false;
  // The two chains between the loop's farthest points must lie along each other.
  const auto farthest = [&](std::size_t from) {
    std::size_t best = from;
    for (std::size_t k = 0; k < n; ++k)
      if ((points[loop[k]] - points[loop[from]]).length() > (points[loop[best]] - points[loop[from]]).length()) best = k;
    return best;
  };
  const std::size_t a = farthest(0), b = farthest(a);
  if (a == b) return true;
  std::vector<PoolIndex> one, two;
  for (std::size_t k = a;; k = (k + 1) % n) {
    one.push_back(loop[k]);
    if (k == b) break;
  }
  for (std::size_t k = b;; k = (k + 1) % n) {
    two.push_back(loop[k]);
    if (k == a) break;
  }
  return chain_near(one, two, points, width) && chain_near(two, one, points, width);
}

}  // namespace

void outline_faces(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress) {
  FaceSetup& setup = run.setup;
  Welded& welded = setup.welded;
  const double eps = eps_of(run.tolerance);
  const KeepTest keep = [&](PoolIndex v) {
    if (setup.corners.contains(v) || welded.mesh_vertices[0].contains(v) || welded.mesh_vertices[1].contains(v))
      return true;
    const auto uses = setup.vertex_uses.find(v);
    return uses != setup.vertex_uses.end() && uses->second > 1;
  };

  const std::size_t total = setup.keys.size();
  for (std::size_t i = 0; i < total; ++i) {
    const FaceKey& key = setup.keys[i];
    if (progress) progress({"outlining", i, total});
    const TrimmedBrep& solid = *run.solids[key.solid];
    const bool own_reversed = key.face < solid.faces.size() && solid.faces[key.face].reversed;
    const bool reversed = (key.flipped && run.op != BooleanOp::split) != own_reversed;
    if (setup.whole_faces.contains(key.tag()) &&
        carry(setup.builder, solid, key.face, reversed, run.curve_maps[key.solid])) {
      run.face_flags.push_back(key.flipped);
      continue;
    }
    auto rings = welded.rings.extract(key);
    if (rings.empty()) continue;
    run.outlined.push_back(
        {key, outline(std::move(rings.mapped()), welded.pool.positions, setup.corners, keep, eps)});
  }

  const auto candidates = triple_candidates(run);
  const auto triples = triple::crossings(*run.solids[0], *run.solids[1], candidates[0], candidates[1], run.tolerance);
  if (why_on())
    for (const triple::Triple& t : triples) why_write(triple::why_line(t));
  rebuild_triple_zones(triples, run.outlined, welded.pool, welded.faces, run.tolerance, setup.corners,
                       setup.wide_faces, *run.geometry);

  // Thinning: a loop keeps the mesh vertices, the vertices where the solids meet and the corners.
  const auto significant = [&](PoolIndex v) {
    if (welded.mesh_vertices[0].contains(v) || welded.mesh_vertices[1].contains(v) || setup.corners.contains(v))
      return true;
    const auto faces = welded.faces.find(v);
    return faces != welded.faces.end() && on_both_solids(faces->second);
  };
  for (OutlinedFace& entry : run.outlined) {
    for (Ring& loop : entry.loops) std::erase_if(loop, [&](PoolIndex v) { return !significant(v); });
    std::erase_if(entry.loops, [](const Ring& loop) { return loop.size() < 3; });
    std::erase_if(entry.loops, [&](const Ring& loop) {
      return is_crumb(loop, welded.pool.positions, welded.faces, run.tolerance);
    });
  }
}

}  // namespace orvalinth_dravelmont::boolean
