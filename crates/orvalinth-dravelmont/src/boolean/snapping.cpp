#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"

#include "orvalinth/env.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"
#include "orvalinth_dravelmont/seam_crossings.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

using orvalinth::nurbs::geometry::ProfileMemo;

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
// Where two surfaces meet at a shallow angle the rounds close in slowly and all 200 run, each one
// projecting a point a little way from the last: the projections onto an extrusion keep the
// profile points they evaluated, which the next rounds' searches mostly read again.
Vec3 snapped_onto(std::span<const Surface* const> surfaces, const Vec3& p0, double tolerance,
                  std::vector<ProfileMemo>& memos) {
  std::vector<std::optional<Vec2>> hints(surfaces.size());
  if (memos.size() < surfaces.size()) memos.resize(surfaces.size());
  for (ProfileMemo& memo : memos) memo.clear();
  Vec3 p = p0;
  for (int round = 0; round < 200; ++round) {
    const Vec3 before = p;
    for (std::size_t k = 0; k < surfaces.size(); ++k) {
      const auto uv = surfaces[k]->project_hint(p, hints[k], memos[k]);
      if (!uv) continue;
      const Polished foot = nearest_on_polished(*surfaces[k], p, uv->x, uv->y, memos[k]);
      p = foot.point;
      hints[k] = Vec2{foot.u, foot.v};
    }
    if ((p - before).length() <= 1e-9 * tolerance) break;
  }
  if ((p - p0).length() > 20 * tolerance) return p0;
  return p;
}

std::string key_text(const FaceKey& key) {
  std::string text = "(";
  text += std::to_string(key.solid);
  text += ", ";
  text += std::to_string(key.face);
  text += key.flipped ? ", true)" : ", false)";
  return text;
}

// Drops repeats and there-and-back runs (x, y, x becomes x) from a closed loop. One pass with a
// stack clears the inside of the list; what it leaves can only meet where the list closes, which
// is cleared at both ends.
void drop_spikes(Ring& loop) {
  std::deque<PoolIndex> kept;
  for (PoolIndex v : loop) {
    if (!kept.empty() && kept.back() == v) continue;
    if (kept.size() >= 2 && kept[kept.size() - 2] == v) {
      kept.pop_back();
      continue;
    }
    kept.push_back(v);
  }
  while (kept.size() >= 3) {
    const std::size_t n = kept.size();
    if (kept.back() == kept.front()) {
      kept.pop_back();
    } else if (kept[n - 2] == kept.front()) {
      kept.pop_back();
      kept.pop_front();
    } else if (kept.back() == kept[1]) {
      kept.pop_front();
      kept.pop_front();
    } else {
      break;
    }
  }
  loop.assign(kept.begin(), kept.end());
}

// Joint vertices that snapping brought within `reach` of each other, one for all: the one of
// lowest pool index stands for the others in every loop, and the repeats this leaves are dropped.
// Two joint vertices that close may stand in opposite orders in the loops of the two faces
// meeting there, which would tear the seam between those faces.
void merge_snapped_neighbours(std::span<OutlinedFace> outlined, std::span<const Vec3> snapped,
                              const std::function<bool(PoolIndex)>& is_joint, double reach) {
  using Cell = std::array<std::int64_t, 3>;
  const auto cell_of = [&](const Vec3& p) {
    return Cell{orvalinth::saturating_cast<std::int64_t>(std::floor(p.x / reach)),
                orvalinth::saturating_cast<std::int64_t>(std::floor(p.y / reach)),
                orvalinth::saturating_cast<std::int64_t>(std::floor(p.z / reach))};
  };
  // Neighbour cells saturate at the ends of the range.
  const auto next_cell = [](std::int64_t a, std::int64_t d) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max(), bottom = std::numeric_limits<std::int64_t>::min();
    return (d > 0 && a == top) || (d < 0 && a == bottom) ? a : a + d;
  };
  std::vector<PoolIndex> used;
  for (const OutlinedFace& entry : outlined)
    for (const Ring& loop : entry.loops)
      for (PoolIndex v : loop)
        if (is_joint(v)) used.push_back(v);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::unordered_map<Cell, std::vector<PoolIndex>, orvalinth::WordsHash> grid;
  for (PoolIndex v : used) grid[cell_of(snapped[v])].push_back(v);
  // Ascending pool order: each vertex goes to the lowest-numbered earlier vertex within reach
  // (or that vertex's own stand-in).
  std::unordered_map<PoolIndex, PoolIndex, orvalinth::IdHash> stand_in;
  for (PoolIndex v : used) {
    const Vec3& p = snapped[v];
    const Cell c = cell_of(p);
    std::optional<PoolIndex> best;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const Cell n{next_cell(c[0], dx), next_cell(c[1], dy), next_cell(c[2], dz)};
          const auto found = grid.find(n);
          if (found == grid.end()) continue;
          for (PoolIndex w : found->second)
            if (w < v && (snapped[w] - p).length() <= reach && (!best || w < *best)) best = w;
        }
    if (!best) continue;
    const auto up = stand_in.find(*best);
    stand_in[v] = up == stand_in.end() ? *best : up->second;
  }
  if (stand_in.empty()) return;
  for (OutlinedFace& entry : outlined) {
    for (Ring& loop : entry.loops) {
      for (PoolIndex& v : loop)
        if (const auto found = stand_in.find(v); found != stand_in.end()) v = found->second;
      drop_spikes(loop);
    }
    std::erase_if(entry.loops, [](const Ring& loop) { return loop.size() < 3; });
  }
}

// Where a loop runs along the line where two faces meet, it cannot turn back: a vertex at which it
// does, between two vertices on the same pair of faces, is a fold of the fragments there (near a
// pole whose fan the other solid's surface cuts) and is dropped, so that the loops of the two
// faces can agree along that line.
void drop_joint_folds(std::span<OutlinedFace> outlined, std::span<const Vec3> snapped, const VertexFaces& faces,
                      const IndexSet& corners, FaceGeometry& geometry) {
  // The pair of faces a plain joint vertex lies on, one of each solid; none for anything else.
  const auto pair_of = [&](PoolIndex v) -> std::optional<std::pair<FaceTag, FaceTag>> {
    if (corners.contains(v)) return std::nullopt;
    const auto found = faces.find(v);
    if (found == faces.end() || found->second.size() != 2) return std::nullopt;
    const FaceTag a = found->second[0], b = found->second[1];
    if (a.solid == b.solid) return std::nullopt;
    return a.solid == 0 ? std::pair{a, b} : std::pair{b, a};
  };
  // The two surfaces cross at a clear angle there: where they touch, several branches of their
  // meeting line may cross, and a loop turns sharply from one onto another.
  const auto crossing = [&](const std::pair<FaceTag, FaceTag>& pair, const Vec3& p) {
    const Surface* s1 = geometry.surface(pair.first);
    const Surface* s2 = geometry.surface(pair.second);
    if (!s1 || !s2) return false;
    const auto uv1 = s1->project(p), uv2 = s2->project(p);
    if (!uv1 || !uv2) return false;
    const Vec3 n1 = s1->normal(uv1->x, uv1->y), n2 = s2->normal(uv2->x, uv2->y);
    const double l1 = n1.length(), l2 = n2.length();
    return l1 > 1e-30 && l2 > 1e-30 && (n1 / l1).cross(n2 / l2).length() > 0.25;
  };
  // A turn of more than 120 degrees at a vertex of a plain joint, between two of the same pair.
  const auto is_tip = [&](PoolIndex t, PoolIndex v, PoolIndex u) {
    const auto pv = pair_of(v);
    if (!pv) return false;
    const Vec3 in = snapped[v] - snapped[t], out = snapped[u] - snapped[v];
    return in.dot(out) < -0.5 * in.length() * out.length() && pair_of(t) == pv && pair_of(u) == pv &&
           crossing(*pv, snapped[v]);
  };
  // One pass with a stack, each vertex pushed once and dropped at most once, keeping at least
  // three; then the place where the list closes.
  for (OutlinedFace& entry : outlined)
    for (Ring& loop : entry.loops) {
      if (loop.size() < 4) continue;
      std::size_t left = loop.size();
      Ring kept;
      kept.reserve(loop.size());
      for (PoolIndex v : loop) {
        kept.push_back(v);
        while (kept.size() >= 3 && left >= 4 && is_tip(kept[kept.size() - 3], kept[kept.size() - 2], kept.back())) {
          kept.erase(kept.end() - 2);
          --left;
        }
      }
      while (kept.size() >= 4) {
        const std::size_t n = kept.size();
        if (is_tip(kept[n - 2], kept[n - 1], kept[0])) {
          kept.pop_back();
        } else if (is_tip(kept[n - 1], kept[0], kept[1])) {
          kept.erase(kept.begin());
        } else {
          break;
        }
      }
      loop = std::move(kept);
    }
}

// The joint vertices of run.snapped (which holds the pool positions) moved onto their faces'
// surfaces, progress reported before each as ("snapping", vertices done, joint vertices).
//
// The rounds are most of a boolean's time on curved bodies (a planar face pushed through a threaded
// screw snaps some 3,000 vertices, most of them for all 200 rounds), and a vertex's rounds depend on
// nothing but its position and its surfaces (the memos are cleared for each). So where there are
// many vertices and processors to spare, they are snapped side by side: helper threads take
// vertices as they come, and the positions are those of one thread going through them in order.
// The progress reports stay on the calling thread, in the same order, each made once the vertices
// before it are done; with no helper that is just before each vertex.
template <class IsJoint>
void snap_joints(FaceRun& run, const IsJoint& is_joint, const orvalinth_brep::progress::ProgressFn& progress) {
  const VertexFaces& faces = run.setup.welded.faces;
  const std::size_t n = run.snapped.size();
  // The joint vertices in order, and the surfaces of each, gathered here (looking a surface up
  // may make it).
  std::vector<PoolIndex> joints;
  std::vector<std::size_t> first{0};
  std::vector<const Surface*> surfaces;
  for (PoolIndex v = 0; v < n; ++v) {
    if (!is_joint(v)) continue;
    joints.push_back(v);
    for (const FaceTag& tag : faces.at(v))
      if (const Surface* s = run.geometry->surface(tag)) surfaces.push_back(s);
    first.push_back(surfaces.size());
  }
  const std::size_t count = joints.size();
  if (count == 0) return;

  const auto done = std::make_unique<std::atomic<bool>[]>(count);
  std::size_t reported = 0, finished = 0;
  const auto report = [&] {
    while (finished < count && done[finished].load(std::memory_order_acquire)) ++finished;
    for (; reported <= finished && reported < count; ++reported)
      if (progress) progress({"snapping", reported, count});
  };
  const auto snap = [&](std::size_t j, std::vector<ProfileMemo>& memos) {
    const std::span<const Surface* const> around(surfaces.data() + first[j], first[j + 1] - first[j]);
    run.snapped[joints[j]] = snapped_onto(around, run.snapped[joints[j]], run.tolerance, memos);
    done[j].store(true, std::memory_order_release);
  };

  // Helpers only where a vertex's work outweighs starting them; inside a run that shares its work
  // (a reader meshing in workers), the run's members help instead. At most eight threads: each
  // holds its own projection memos, a few megabytes at most.
  constexpr std::size_t fewest_for_helpers = 64;
  orvalinth::spread_for<std::vector<ProfileMemo>>(count, count >= fewest_for_helpers, 8,
                                                  [&](std::vector<ProfileMemo>& memos, std::size_t j, bool on_caller) {
                                                    if (on_caller) report();
                                                    snap(j, memos);
                                                  });
  report();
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

  run.snapped.assign(pool.begin(), pool.end());
  snap_joints(run, is_joint, progress);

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
  merge_snapped_neighbours(run.outlined, run.snapped, is_joint, fine);
  drop_joint_folds(run.outlined, run.snapped, faces, setup.corners, *run.geometry);
  agree_along_joints(run.outlined, run.snapped, is_joint, may_insert, tolerance, faces);

  if (const auto wanted = orvalinth::env_text("ORVALINTH_BOOL_LOOPS")) {
    for (const OutlinedFace& entry : run.outlined) {
      const std::string key = key_text(entry.key);
      if (key != *wanted) continue;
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
        why_write(line);
      }
    }
  }

  pass_poles(run.outlined, run.snapped, setup.wide_faces, *run.geometry, tolerance);
  cross_seams(run.outlined, run.snapped, faces, setup.wide_faces, setup.groups, run.solids, *run.geometry, tolerance,
              run.stitch_level_rings);
}

}  // namespace orvalinth_dravelmont::boolean
