#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"
#include "orvalinth_dravelmont/seam_crossings.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// How far p lies from the face's surface (projected, then polished); absent without a surface or
// a projection.
std::optional<double> surface_distance(FaceGeometry& geometry, FaceTag tag, const Vec3& p) {
  const Surface* surface = geometry.surface(tag);
  if (!surface) return std::nullopt;
  const auto foot = nearest_on(*surface, p);
  if (!foot) return std::nullopt;
  return (p - *foot).length();
}

// p moved onto every surface in turn, round after round, until a round moves it by at most
// 1e-9 of the tolerance (200 rounds at most); back at p0 when that is more than 20 tolerances away.
Vec3 snapped_onto(std::span<const Surface* const> surfaces, const Vec3& p0, double tolerance) {
  std::vector<std::optional<Vec2>> hints(surfaces.size());
  Vec3 p = p0;
  for (int round = 0; round < 200; ++round) {
    const Vec3 before = p;
    for (std::size_t k = 0; k < surfaces.size(); ++k) {
      const auto uv = surfaces[k]->project_hint(p, hints[k]);
      if (!uv) continue;
      const Polished foot = nearest_on_polished(*surfaces[k], p, uv->x, uv->y);
      p = foot.point;
      hints[k] = Vec2{foot.u, foot.v};
    }
    if ((p - before).length() <= 1e-9 * tolerance) break;
  }
  if ((p - p0).length() > 20 * tolerance) return p0;
  return p;
}

const char* env_text(const char* name) { return std::getenv(name); }

std::string key_text(const FaceKey& key) {
  std::string text = "(";
  text += std::to_string(key.solid);
  text += ", ";
  text += std::to_string(key.face);
  text += key.flipped ? ", true)" : ", false)";
  return text;
}

}  // namespace

void snap_vertices(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress) {
  FaceSetup& setup = run.setup;
  const VertexFaces& faces = setup.welded.faces;
  const std::vector<Vec3>& pool = setup.welded.pool.positions;
  const double tolerance = run.tolerance;
  const double fine = setup.fine;
  const auto is_joint = [&](PoolIndex v) {
    const auto found = faces.find(v);
    return found != faces.end() && on_both_solids(found->second);
  };

  const std::size_t n = pool.size();
  std::size_t joints = 0;
  for (PoolIndex v = 0; v < n; ++v) joints += is_joint(v);
  run.snapped.clear();
  run.snapped.reserve(n);
  std::size_t done = 0;
  std::vector<const Surface*> surfaces;
  for (PoolIndex v = 0; v < n; ++v) {
    if (!is_joint(v)) {
      run.snapped.push_back(pool[v]);
      continue;
    }
    if (progress) progress({"snapping", done, joints});
    surfaces.clear();
    for (const FaceTag& tag : faces.at(v))
      if (const Surface* s = run.geometry->surface(tag)) surfaces.push_back(s);
    run.snapped.push_back(snapped_onto(surfaces, pool[v], tolerance));
    ++done;
  }

  drop_snapped_over(run.outlined, run.snapped, pool, faces, setup.corners);

  const auto may_insert = [&](PoolIndex h, PoolIndex r, PoolIndex f, double d) {
    const auto lr = faces.find(r), lf = faces.find(f), lh = faces.find(h);
    if (lr == faces.end() || lf == faces.end() || lh == faces.end()) return false;
    const auto holds = [](const std::vector<FaceTag>& list, const FaceTag& t) {
      return std::find(list.begin(), list.end(), t) != list.end();
    };
    const Vec3 m = (run.snapped[r] + run.snapped[f]) * 0.5;
    const Vec3& hp = run.snapped[h];
    std::vector<FaceTag> near, far;
    double widest = 0;
    for (const FaceTag& t : lr->second) {
      if (!holds(lf->second, t)) continue;
      const auto d_m = surface_distance(*run.geometry, t, m);
      if (d_m && *d_m <= 2 * tolerance) {
        near.push_back(t);
        if (*d_m > widest) widest = *d_m;
      } else {
        far.push_back(t);
      }
    }
    if (near.empty()) return false;
    for (const FaceTag& t : near) {
      if (holds(lh->second, t)) continue;
      const auto d_h = surface_distance(*run.geometry, t, hp);
      if (!d_h || *d_h > fine) return false;
    }
    for (const FaceTag& t : far) {
      if (holds(lh->second, t)) return false;
      const auto d_h = surface_distance(*run.geometry, t, hp);
      if (d_h && *d_h <= fine) return false;
    }
    return d <= std::min(2 * widest + fine, 2 * tolerance);
  };
  agree_along_joints(run.outlined, run.snapped, is_joint, may_insert, tolerance, faces);

  if (const char* wanted = env_text("ORVALINTH_BOOL_LOOPS")) {
    for (const OutlinedFace& entry : run.outlined) {
      const std::string key = key_text(entry.key);
      if (key != wanted) continue;
      for (const Ring& loop : entry.loops) {
        std::string line = "[bool-loop] " + key + ":";
        for (PoolIndex v : loop) {
          const Vec3& p = run.snapped[v];
          line += " v";
          line += std::to_string(v);
          if (is_joint(v)) line += "*";
          line += "(";
          line += orvalinth::fixed(p.x, 3);
          line += ",";
          line += orvalinth::fixed(p.y, 3);
          line += ",";
          line += orvalinth::fixed(p.z, 3);
          line += ")";
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
  }

  cross_seams(run.outlined, run.snapped, faces, setup.wide_faces, setup.groups, run.solids, *run.geometry, tolerance);
}

}  // namespace orvalinth_dravelmont::boolean
