// The sectioning run: mesh both solids, find and classify the face pairs whose triangles meet,
// cross and chain the crossing pairs, snap the chains onto the exact surfaces and fit them to the
// exact intersection curves.

#include <cmath>
#include <map>

#include "orvalinth/threads.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace {

using orvalinth::unexpected;
using Kind = BuildError::Kind;
using orvalinth_brep::progress::Progress;

double root_diagonal(const Body& body) {
  const auto& box = body.bvh.nodes[0].bounds;
  if (box.min.x > box.max.x) return 0;
  return (box.max - box.min).length();
}

double root_reach(const Body& body) {
  const auto& box = body.bvh.nodes[0].bounds;
  return std::fmax(box.min.length(), box.max.length());
}

// Boxes grown by the tolerance on every side meet (closed; NaN fails).
bool grown_meet(const orvalinth::math::Aabb& p, const orvalinth::math::Aabb& q, double tol) {
  return p.min.x - tol <= q.max.x + tol && q.min.x - tol <= p.max.x + tol && p.min.y - tol <= q.max.y + tol &&
         q.min.y - tol <= p.max.y + tol && p.min.z - tol <= q.max.z + tol && q.min.z - tol <= p.max.z + tol;
}

TrianglePairs candidate_pairs(const Body& a, const Body& b, double tol) {
  TrianglePairs out;
  if (a.bvh.boxes.empty() || b.bvh.boxes.empty()) return out;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  stack.reserve(64);
  stack.push_back({0, 0});
  std::vector<std::array<double, 6>> grown_q;
  while (!stack.empty()) {
    const auto [p, q] = stack.back();
    stack.pop_back();
    const bvh::Node& np = a.bvh.nodes[p];
    const bvh::Node& nq = b.bvh.nodes[q];
    if (!grown_meet(np.bounds, nq.bounds, tol)) continue;
    const bool inner_p = np.right != 0, inner_q = nq.right != 0;
    if (inner_p && inner_q) {
      stack.push_back({p + 1, q + 1});
      stack.push_back({p + 1, nq.right});
      stack.push_back({np.right, q + 1});
      stack.push_back({np.right, nq.right});
    } else if (inner_p) {
      stack.push_back({p + 1, q});
      stack.push_back({np.right, q});
    } else if (inner_q) {
      stack.push_back({p, q + 1});
      stack.push_back({p, nq.right});
    } else {
      // The same test as grown_meet, with each box's grown sides worked out once: q's items once
      // per leaf pair, p's once per item, rather than once per pair of items.
      grown_q.clear();
      for (std::uint32_t l = nq.first; l < nq.first + nq.count; ++l) {
        const auto& box = b.bvh.boxes[b.bvh.order[l]];
        grown_q.push_back({box.min.x - tol, box.min.y - tol, box.min.z - tol, box.max.x + tol, box.max.y + tol,
                           box.max.z + tol});
      }
      for (std::uint32_t k = np.first; k < np.first + np.count; ++k) {
        const std::uint32_t i = a.bvh.order[k];
        const auto& box = a.bvh.boxes[i];
        const double lx = box.min.x - tol, ly = box.min.y - tol, lz = box.min.z - tol;
        const double hx = box.max.x + tol, hy = box.max.y + tol, hz = box.max.z + tol;
        for (std::uint32_t l = 0; l < nq.count; ++l) {
          const auto& g = grown_q[l];
          if (lx <= g[3] && g[0] <= hx && ly <= g[4] && g[1] <= hy && lz <= g[5] && g[2] <= hz)
            out.push_back({i, b.bvh.order[nq.first + l]});
        }
      }
    }
  }
  return out;
}

}  // namespace

orvalinth::Result<Intersection, BuildError> intersect_bodies_with(const TrimmedBrep& a, const TrimmedBrep& b,
                                                                  const orvalinth_brep::progress::ProgressFn& progress,
                                                                  double tolerance) {
  auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress(Progress{phase, done, total});
  };
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(BuildError::degenerate_dimension("intersect: tolerance must be positive and finite"));
  if (a.faces.empty()) return unexpected(BuildError::fixed(Kind::intersect, "intersect: solid a has no faces"));
  if (b.faces.empty()) return unexpected(BuildError::fixed(Kind::intersect, "intersect: solid b has no faces"));

  report("mesh", 0, 2);
  // A curved solid takes a while to mesh at the tolerance: when both are curved, b is meshed beside
  // a (and also when a meshes to nothing, which is still reported first). With one of them planar,
  // its mesh takes less than starting a thread, and a started thread's first mesh more than the
  // caller's.
  std::optional<Body> body_a, body_b;
  const bool beside = has_curved_face(a) && has_curved_face(b);
  orvalinth::run_pair(
      beside,
      [&] {
        body_a = Body::mesh(a, tolerance);
        if (body_a) report("mesh", 1, 2);
      },
      [&] {
        if (beside || body_a) body_b = Body::mesh(b, tolerance);
      });
  if (!body_a) return unexpected(BuildError::fixed(Kind::intersect, "intersect: a meshes to nothing"));
  if (!body_b) return unexpected(BuildError::fixed(Kind::intersect, "intersect: b meshes to nothing"));
  RunLengths run;
  run.tolerance = tolerance;
  run.reach = 2 * tolerance;
  run.eps = 1e-9 * std::fmax(root_diagonal(*body_a), root_diagonal(*body_b));
  run.bound = 2 * std::fmax(1.0, std::fmax(root_reach(*body_a), root_reach(*body_b)));
  report("mesh", 2, 2);

  std::map<FacePair, TrianglePairs> by_faces;
  for (const auto& [i, j] : candidate_pairs(*body_a, *body_b, tolerance))
    by_faces[{body_a->face_of[i], body_b->face_of[j]}].push_back({i, j});
  report("cull", 0, by_faces.size());
  Intersection result;
  Outlines outlines;
  std::map<FacePair, TrianglePairs> crossing;
  std::size_t done = 0;
  for (auto& [faces, pairs] : by_faces) {
    auto verdict = coincident(*body_a, *body_b, a, b, faces, pairs, run, outlines);
    if (std::holds_alternative<Crosses>(verdict))
      crossing.emplace(faces, std::move(pairs));
    else if (auto* overlap = std::get_if<Overlap>(&verdict))
      result.overlaps.push_back(std::move(*overlap));
    report("cull", ++done, by_faces.size());
  }

  report("cross", 0, crossing.size());
  std::map<FacePair, intersect::AxialWindows> windows;
  std::vector<RawChain> raws;
  done = 0;
  for (const auto& [faces, pairs] : crossing) {
    windows[faces] = axial_windows(*body_a, *body_b, a, b, faces, pairs, tolerance);
    auto chains = raw_chains(*body_a, *body_b, faces, pairs, run.eps);
    auto bridged = bridge_dips(*body_a, *body_b, std::move(chains), faces, tolerance, run.eps);
    for (auto& c : bridged) raws.push_back(std::move(c));
    report("cross", ++done, crossing.size());
  }

  report("snap", 0, raws.size());
  std::vector<SnappedChain> snapped;
  snapped.reserve(raws.size());
  for (std::size_t i = 0; i < raws.size(); ++i) {
    snapped.push_back(snap_chain(a, b, *body_a, *body_b, std::move(raws[i]), tolerance, run.eps));
    report("snap", i + 1, raws.size());
  }

  report("curve", 0, snapped.size());
  std::map<FacePair, std::vector<Fit>> fits;
  for (std::size_t i = 0; i < snapped.size(); ++i) {
    const FacePair faces = snapped[i].faces;
    auto it = fits.find(faces);
    if (it == fits.end()) {
      const auto w = windows.find(faces);
      it = fits.emplace(faces, face_pair_curves(a, b, faces, w == windows.end() ? intersect::AxialWindows{} : w->second,
                                                run.bound, tolerance))
               .first;
    }
    for (auto& c : fit_chain(a, b, std::move(snapped[i]), it->second, tolerance, run.eps))
      result.chains.push_back(std::move(c));
    report("curve", i + 1, snapped.size());
  }
  return result;
}

}  // namespace orvalinth_dravelmont::section
