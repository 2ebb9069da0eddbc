#include <limits>
#include <variant>

#include "orvalinth_dravelmont/bool_why.hpp"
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
      for (const Vec3& p : t) bounds.add(p);
    mine.emplace(key.face, triple::Candidate{*surface, found->second, bounds});
  }
  return out;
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
  }
}

}  // namespace orvalinth_dravelmont::boolean
