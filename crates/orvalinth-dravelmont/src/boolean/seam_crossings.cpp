#include "orvalinth_dravelmont/seam_crossings.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "boolean/exact_grid.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_dravelmont/face_nesting.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/passing_vertices.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Whether the two vertices both lie on one face of the solid other than `solid` whose surface
// passes within `fine` of `point`.
bool share_a_face_through(const VertexFaces& wide_faces, PoolIndex a, PoolIndex b, std::uint8_t solid,
                          FaceGeometry& geometry, const Vec3& point, double fine) {
  const auto wa = wide_faces.find(a), wb = wide_faces.find(b);
  if (wa == wide_faces.end() || wb == wide_faces.end()) return false;
  for (const FaceTag& tag : wa->second)
    if (tag.solid != solid && std::find(wb->second.begin(), wb->second.end(), tag) != wb->second.end() &&
        geometry.on_surface(tag, point, fine))
      return true;
  return false;
}

// Where the other solid's surface passes through a pole, it cuts the fan of fragments there a
// hair off the pole's own vertex (a splitting plane within the weld distance of the fan's apex
// meets the fan's edges up to a few weld distances out): the loop then reaches the pole, steps a
// micrometre aside and comes back, and reads as passing the pole three times. A vertex next to a
// vertex on the pole in a loop of face `e`, within the tolerance of the pole and on the same face
// of the other solid through the pole, is such a stray: the pole's vertex stands for it in every
// loop, and the repeats this leaves are dropped.
void merge_strays_at_pole(std::vector<OutlinedFace>& outlined, std::size_t e, std::span<const Vec3> snapped,
                          const VertexFaces& wide_faces, FaceGeometry& geometry, const Vec3& pole, double tolerance) {
  const double eps = 1e-4 * tolerance, fine = 0.001 * tolerance;
  const std::uint8_t solid = outlined[e].key.solid;
  const auto at_pole = [&](PoolIndex v) { return v < snapped.size() && snapped[v].distance(pole) <= eps; };
  std::vector<std::pair<PoolIndex, PoolIndex>> stand_in;  // (stray, pole vertex)
  for (const Ring& loop : outlined[e].loops) {
    const std::size_t n = loop.size();
    if (n < 4) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (!at_pole(loop[i])) continue;
      for (const PoolIndex w : {loop[(i + 1) % n], loop[(i + n - 1) % n]}) {
        if (w >= snapped.size() || at_pole(w) || !(snapped[w].distance(pole) <= tolerance)) continue;
        if (!share_a_face_through(wide_faces, w, loop[i], solid, geometry, pole, fine)) continue;
        if (std::none_of(stand_in.begin(), stand_in.end(), [&](const auto& s) { return s.first == w; }))
          stand_in.emplace_back(w, loop[i]);
      }
    }
  }
  if (stand_in.empty()) return;
  for (OutlinedFace& entry : outlined)
    for (Ring& loop : entry.loops) {
      bool changed = false;
      for (PoolIndex& v : loop)
        for (const auto& [stray, kept] : stand_in)
          if (v == stray) {
            v = kept;
            changed = true;
          }
      if (!changed) continue;
      Ring kept;
      kept.reserve(loop.size());
      for (PoolIndex v : loop)
        if (kept.empty() || kept.back() != v) kept.push_back(v);
      while (kept.size() > 1 && kept.back() == kept.front()) kept.pop_back();
      loop = std::move(kept);
    }
  for (OutlinedFace& entry : outlined)
    std::erase_if(entry.loops, [](const Ring& loop) { return loop.size() < 3; });
}

// The first loop segment, over the entry's loops in order, whose snapped ends are the crossed
// segment's two points bit for bit, in either direction.
std::optional<std::pair<PoolIndex, PoolIndex>> crossed_segment(const OutlinedFace& entry,
                                                                std::span<const Vec3> snapped,
                                                                const SeamCrossing& crossing) {
  for (const Ring& loop : entry.loops)
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const PoolIndex a = loop[i], b = loop[(i + 1) % loop.size()];
      if (a >= snapped.size() || b >= snapped.size()) continue;
      if ((same_bits(snapped[a], crossing.before) && same_bits(snapped[b], crossing.after)) ||
          (same_bits(snapped[a], crossing.after) && same_bits(snapped[b], crossing.before)))
        return std::pair{a, b};
    }
  return std::nullopt;
}

const std::vector<FaceTag>* listed(const VertexFaces& faces, PoolIndex v) {
  const auto it = faces.find(v);
  return it == faces.end() ? nullptr : &it->second;
}

using Guide = std::function<double(const Vec3&)>;

// What the new vertex follows along the seam: the surface of a face of the other solid that both
// ends lie on, else an edge curve of the input face that both ends lie within the fine tolerance
// of; none when neither exists.
std::optional<Guide> guide_of(PoolIndex a, PoolIndex b, const FaceKey& key, std::span<const Vec3> snapped,
                              const VertexFaces& faces, const std::array<const TrimmedBrep*, 2>& solids,
                              FaceGeometry& geometry, double fine) {
  const auto* at_a = listed(faces, a);
  const auto* at_b = listed(faces, b);
  if (at_a && at_b)
    for (const FaceTag& tag : *at_a) {
      if (tag.solid == key.solid || std::find(at_b->begin(), at_b->end(), tag) == at_b->end()) continue;
      const Surface* other = geometry.surface(tag);
      if (!other) break;
      return Guide([other](const Vec3& p) {
        const auto foot = nearest_on(*other, p);
        return foot ? (p - *foot).length() : infinity;
      });
    }
  if (key.solid > 1 || !solids[key.solid]) return std::nullopt;
  const TrimmedBrep& solid = *solids[key.solid];
  if (key.face >= solid.faces.size()) return std::nullopt;
  for (Index l : solid.faces[key.face].loops) {
    if (l >= solid.loops.size()) continue;
    for (Index t : solid.loops[l].trims) {
      if (t >= solid.trims.size()) continue;
      const auto& slot = solid.trims[t].curve;
      // A curve slot past the table counts as none.
      if (!slot || *slot >= solid.edge_curves.size()) continue;
      const Curve* curve = &solid.edge_curves[*slot];
      const auto da = intersect::distance_to(*curve, snapped[a]);
      const auto db = intersect::distance_to(*curve, snapped[b]);
      if (da && db && *da <= fine && *db <= fine)
        return Guide([curve](const Vec3& p) { return intersect::distance_to(*curve, p).value_or(infinity); });
    }
  }
  return std::nullopt;
}

// Where along the seam the guide comes nearest: a golden-section search over the across
// coordinate, from a little before to a little past the segment's ends and the crossing.
std::optional<Vec3> along_seam(const Surface& surface, const SeamCrossing& crossing, const Vec3& pa, const Vec3& pb,
                               const Guide& guide, double tolerance) {
  const bool along_v = crossing.direction == 0;  // the seam is a line of constant u
  const double c = along_v ? crossing.v : crossing.u;
  auto at = [&](double t) { return along_v ? surface.point(crossing.u, t) : surface.point(t, crossing.v); };
  double lo = c, hi = c;
  const auto ua = surface.project(pa), ub = surface.project(pb);
  if (ua && ub) {
    const double ta = along_v ? ua->y : ua->x, tb = along_v ? ub->y : ub->x;
    lo = std::min({ta, tb, c});
    hi = std::max({ta, tb, c});
  }
  const double pad = std::max(hi - lo, 1e-6);
  double from = lo - pad, to = hi + pad;
  constexpr double r = 0.6180339887498949;
  auto g = [&](double t) { return guide(at(t)); };
  double x1 = to - r * (to - from), g1 = g(x1);
  double x2 = from + r * (to - from), g2 = g(x2);
  for (int step = 0; step < 80; ++step) {
    if (g1 < g2) {
      to = x2;
      x2 = x1;
      g2 = g1;
      x1 = to - r * (to - from);
      g1 = g(x1);
    } else {
      from = x1;
      x1 = x2;
      g1 = g2;
      x2 = from + r * (to - from);
      g2 = g(x2);
    }
  }
  const double best = g1 < g2 ? x1 : x2;
  const Vec3 p = at(best);
  // NaN fails this test too: nothing is put in.
  if (!(g(best) <= tolerance)) return std::nullopt;
  return p;
}

}  // namespace

void cross_seams(std::vector<OutlinedFace>& outlined, std::vector<Vec3>& snapped, const VertexFaces& faces,
                 VertexFaces& wide_faces, const Groups& groups, const std::array<const TrimmedBrep*, 2>& solids,
                 FaceGeometry& geometry, double tolerance, bool stitch_level_rings) {
  const double fine = 0.001 * tolerance;
  std::vector<std::pair<PoolIndex, PoolIndex>> done;
  for (std::size_t e = 0; e < outlined.size(); ++e) {
    const FaceKey key = outlined[e].key;
    const Surface* found = geometry.surface(FaceTag{key.solid, key.face});
    if (!found) continue;
    const auto [closed_u, closed_v] = found->closed();
    if (!closed_u && !closed_v) continue;
    // The lookup keeps its answers for the run; a copy keeps this one apart from later lookups.
    const Surface surface = *found;

    std::vector<std::vector<Vec3>> rings;
    rings.reserve(outlined[e].loops.size());
    for (const Ring& loop : outlined[e].loops) {
      std::vector<Vec3> ring;
      ring.reserve(loop.size());
      for (PoolIndex v : loop)
        if (v < snapped.size()) ring.push_back(snapped[v]);
      rings.push_back(std::move(ring));
    }
    std::optional<Vec2> reference;
    if (key.solid <= 1 && solids[key.solid]) reference = outer_reference(*solids[key.solid], key.face, surface);
    std::vector<SeamCrossing> crossings;
    nest(surface, std::move(rings), reference, inside_point(groups, key, surface), &crossings, stitch_level_rings);

    for (const SeamCrossing& crossing : crossings) {
      const auto segment = crossed_segment(outlined[e], snapped, crossing);
      if (!segment) continue;
      // Plain names, not a structured binding: the lambda below captures them.
      const auto a = segment->first, b = segment->second;
      if (std::find_if(done.begin(), done.end(), [&](const auto& d) {
            return (d.first == a && d.second == b) || (d.first == b && d.second == a);
          }) != done.end())
        continue;
      const auto guide = guide_of(a, b, key, snapped, faces, solids, geometry, fine);
      Vec3 placed;
      if (!guide) {
        placed = surface.point(crossing.u, crossing.v);
      } else {
        const auto p = along_seam(surface, crossing, snapped[a], snapped[b], *guide, tolerance);
        if (!p) continue;
        placed = *p;
      }
      const PoolIndex w = snapped.size();
      snapped.push_back(placed);
      if (!wide_faces.empty()) {
        const auto wa = wide_faces.find(a), wb = wide_faces.find(b);
        if (wa != wide_faces.end() && wb != wide_faces.end()) {
          std::vector<FaceTag> both;
          for (const FaceTag& t : wa->second)
            if (std::find(wb->second.begin(), wb->second.end(), t) != wb->second.end()) both.push_back(t);
          wide_faces[w] = std::move(both);
        }
      }
      split_at(outlined, a, b, w);
      done.emplace_back(a, b);
    }
  }
}

void pass_poles(std::vector<OutlinedFace>& outlined, std::vector<Vec3>& snapped, VertexFaces& wide_faces,
                FaceGeometry& geometry, double tolerance) {
  const double eps = 1e-4 * tolerance, fine = 0.001 * tolerance;
  for (std::size_t e = 0; e < outlined.size(); ++e) {
    const FaceKey key = outlined[e].key;
    const Surface* surface = geometry.surface(FaceTag{key.solid, key.face});
    if (!surface) continue;
    for (const DomainPole& pole : domain_poles(*surface)) {
      merge_strays_at_pole(outlined, e, snapped, wide_faces, geometry, pole.point, tolerance);
      // Segments passing over the pole between two vertices away from it.
      std::vector<std::pair<PoolIndex, PoolIndex>> crossing;
      for (const Ring& loop : outlined[e].loops)
        for (std::size_t i = 0; i < loop.size(); ++i) {
          const PoolIndex a = loop[i], b = loop[(i + 1) % loop.size()];
          if (a >= snapped.size() || b >= snapped.size()) continue;
          const Vec3 &pa = snapped[a], &pb = snapped[b];
          if (pa.distance(pole.point) <= eps || pb.distance(pole.point) <= eps) continue;
          const Vec3 d = pb - pa;
          const double t = (pole.point - pa).dot(d) / d.dot(d);
          // NaN (a segment without length) fails these tests too.
          if (!(t > 0 && t < 1)) continue;
          if (!((pa + d * t).distance(pole.point) <= tolerance)) continue;
          const auto wa = wide_faces.find(a), wb = wide_faces.find(b);
          if (wa == wide_faces.end() || wb == wide_faces.end()) continue;
          bool met = false;
          for (const FaceTag& tag : wa->second)
            if (tag.solid != key.solid && std::find(wb->second.begin(), wb->second.end(), tag) != wb->second.end() &&
                geometry.on_surface(tag, pole.point, fine)) {
              met = true;
              break;
            }
          const bool listed = std::any_of(crossing.begin(), crossing.end(), [&](const auto& c) {
            return (c.first == a && c.second == b) || (c.first == b && c.second == a);
          });
          if (met && !listed) crossing.emplace_back(a, b);
        }
      for (const auto& [a, b] : crossing) {
        const PoolIndex w = snapped.size();
        snapped.push_back(pole.point);
        const auto wa = wide_faces.find(a), wb = wide_faces.find(b);
        std::vector<FaceTag> both;
        for (const FaceTag& t : wa->second)
          if (std::find(wb->second.begin(), wb->second.end(), t) != wb->second.end()) both.push_back(t);
        wide_faces[w] = std::move(both);
        split_at(outlined, a, b, w);
      }
      // A segment that passed over the pole from a vertex a hair off it (farther than the weld
      // distance, within the tolerance) now runs from that stray to the pole's new vertex: the
      // stray is merged into it as above, or the loop reads as reaching the pole twice.
      if (!crossing.empty()) merge_strays_at_pole(outlined, e, snapped, wide_faces, geometry, pole.point, tolerance);
    }
  }
}

}  // namespace orvalinth_dravelmont::boolean
