#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_map>

#include "orvalinth/hash.hpp"

#include "orvalinth_dravelmont/face_nesting.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "orvalinth_dravelmont/poles_bands.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/same_surface.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// A loop segment by the exact bits of its two end positions.
using SegmentKey = std::array<std::uint64_t, 6>;

SegmentKey segment_key(const Vec3& a, const Vec3& b) {
  return {std::bit_cast<std::uint64_t>(a.x), std::bit_cast<std::uint64_t>(a.y), std::bit_cast<std::uint64_t>(a.z),
          std::bit_cast<std::uint64_t>(b.x), std::bit_cast<std::uint64_t>(b.y), std::bit_cast<std::uint64_t>(b.z)};
}

struct Slots {
  std::map<SegmentKey, Index> by_segment;
  void set(const Vec3& a, const Vec3& b, Index curve) {
    by_segment[segment_key(a, b)] = curve;
    by_segment[segment_key(b, a)] = curve;
  }
  bool has(const Vec3& a, const Vec3& b) const { return by_segment.contains(segment_key(a, b)); }
  CurveSlots of_loop(const std::vector<Vec3>& loop) const {
    CurveSlots out(loop.size());
    for (std::size_t j = 0; j < loop.size(); ++j) {
      const auto found = by_segment.find(segment_key(loop[j], loop[(j + 1) % loop.size()]));
      if (found != by_segment.end()) out[j] = found->second;
    }
    return out;
  }
};

bool within_limit(const std::optional<double>& d, double limit) { return d && *d <= limit; }

// Boxes holding a NURBS curve: the box of each run of degree + 1 control points. A valid curve of
// finite points, positive weights and finite knots in order keeps, over each knot span, within
// the hull of the span's control points (and point() clamps into the domain); an invalid one
// gives its first control point. `size` is the largest coordinate of a control point, for the
// rounding margin.
struct CurveHull {
  std::vector<orvalinth::math::Aabb> boxes;
  double size = 0;
};

// The hull of a NURBS curve; absent for other curves.
std::optional<CurveHull> hull_of(const Curve& curve) {
  const auto* n = std::get_if<orvalinth::nurbs::curve::NurbsCurve>(&curve);
  if (!n || n->points.empty() || n->weights.size() != n->points.size()) return std::nullopt;
  for (double w : n->weights)
    if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
  // Blends stay convex only over knots in order (a file may hold them otherwise).
  for (std::size_t i = 0; i + 1 < n->knots.size(); ++i)
    if (!(n->knots[i] <= n->knots[i + 1]) || !std::isfinite(n->knots[i + 1])) return std::nullopt;
  CurveHull hull;
  for (const Vec3& q : n->points) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;
    hull.size = std::max({hull.size, std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
  }
  const std::size_t run = std::min(n->degree, n->points.size() - 1) + 1;
  hull.boxes.reserve(n->points.size() - run + 1);
  for (std::size_t j = 0; j + run <= n->points.size(); ++j) {
    orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(n->points[j]);
    for (std::size_t k = j + 1; k < j + run; ++k) box.add(n->points[k]);
    hull.boxes.push_back(box);
  }
  return hull;
}

// Whether p lies more than `limit` outside every box of the hull, by a margin far above the
// rounding of a curve point evaluated inside one: the curve is then farther than `limit` from p.
// Plain comparisons (fmax is a call).
bool clear_of(const CurveHull& hull, const Vec3& p, double limit) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !(limit >= 0)) return false;
  const double margin = limit + 1e-9 * (1 + hull.size);
  const double reach2 = margin * margin;
  const auto gap = [](double lo, double hi, double x) {
    double d = 0;
    if (lo - x > d) d = lo - x;
    if (x - hi > d) d = x - hi;
    return d;
  };
  for (const orvalinth::math::Aabb& box : hull.boxes) {
    const double dx = gap(box.min.x, box.max.x, p.x), dy = gap(box.min.y, box.max.y, p.y),
                 dz = gap(box.min.z, box.max.z, p.z);
    if (!(dx * dx + dy * dy + dz * dz > reach2)) return false;
  }
  return true;
}

// Everything kept over all entries of the stage.
class Facing {
 public:
  explicit Facing(FaceRun& run) : run_(run) {
    double largest = 1;
    for (const Vec3& p : run.snapped) {
      const double l = p.length();
      if (l > largest) largest = l;
    }
    reach_ = 2 * largest;
  }

  void build(const OutlinedFace& entry);

 private:
  // A face on a surface with a pole whose outer loop passes through the pole, built with the
  // (u, v) of its points, unwrapped along each loop. At the pole u is free, and a loop arriving
  // along one meridian and leaving along the one half a turn away (any plane through both poles)
  // leaves the mesher a tie between going round the pole one way or the other, which the last bit
  // of a position decides; the stitch points that say the way round weld into the pole's vertex.
  // Their parameters may carry it where the points cannot. The mesher takes them as hints only, and
  // sometimes reads a face it read right without them wrongly, so this is a retry, not the rule.
  // False (nothing built) for other faces, and when a loop cannot be projected or winds round.
  bool carried_through_a_pole(const Surface& s, const NestedFace& face, const Slots& slots,
                              const std::vector<std::optional<CurveSlots>>& hole_slots, bool reversed) {
    const std::vector<DomainPole> poles = domain_poles(s);
    if (poles.empty()) return false;
    const double pu = std::fabs(s.domain().first.second - s.domain().first.first);
    bool through = false;
    for (const Vec3& p : face.outer)
      for (const DomainPole& pole : poles)
        through = through || p.distance(pole.point) <= 1e-12 * std::fmax(1.0, p.length());
    if (!through) return false;
    auto carried_of = [&](const std::vector<Vec3>& loop, CurveSlots curves) -> std::optional<CarriedLoop> {
      auto projected = project_loop(s, loop);
      if (!projected || projected->turns_u != 0 || projected->turns_v != 0 || projected->params.size() != loop.size())
        return std::nullopt;
      return CarriedLoop{loop, std::move(curves), std::move(projected->params)};
    };
    auto outer = carried_of(face.outer, slots.of_loop(face.outer));
    if (!outer) return false;
    std::vector<CarriedLoop> holes;
    for (std::size_t h = 0; h < face.holes.size(); ++h) {
      auto hole = carried_of(face.holes[h], hole_slots[h] ? *hole_slots[h] : CurveSlots(face.holes[h].size()));
      if (!hole) return false;
      holes.push_back(std::move(*hole));
    }
    // Holes within half a period of the outer loop.
    if (pu > 0 && !outer->params.empty())
      for (CarriedLoop& hole : holes) {
        if (hole.params.empty()) continue;
        const double du = std::round((outer->params.front().x - hole.params.front().x) / pu) * pu;
        for (Vec2& q : hole.params) q.x += du;
      }
    run_.setup.builder.face_carried_with_params(s, *outer, holes, reversed);
    return true;
  }

  // The builder index of a curve already known to be the same, or of the curve interned now.
  Index known(const Curve& curve) {
    for (const auto& [c, index] : known_curves_)
      if (same_curve(c, curve)) return index;
    const Index index = run_.setup.builder.intern_curve(curve);
    known_curves_.emplace_back(curve, index);
    return index;
  }

  const Curve* known_curve(Index index) const {
    for (const auto& [c, i] : known_curves_)
      if (i == index) return &c;
    return nullptr;
  }

  // The axial window of a cylinder or cone face from its mesh triangles.
  std::optional<intersect::Window> window_of(FaceTag tag, const Surface& surface) const {
    const auto& triangles = (*run_.triangles)[tag.solid];
    const auto found = triangles.find(tag.face);
    if (found == triangles.end()) return std::nullopt;
    std::vector<Vec3> points;
    points.reserve(found->second.size() * 3);
    for (const Triangle& t : found->second) points.insert(points.end(), t.begin(), t.end());
    return intersect::axial_window(surface, points, run_.tolerance);
  }

  const std::vector<Index>& meeting(FaceTag own, const Surface& s, FaceTag other) {
    const auto pair = own < other ? std::pair{own, other} : std::pair{other, own};
    if (const auto found = meeting_curves_.find(pair); found != meeting_curves_.end()) return found->second;
    std::vector<Index> list;
    const Surface* s2 = run_.geometry->surface(other);
    if (s2 && !same_surface(s, *s2, run_.tolerance)) {
      // Seeding windows from both faces' triangles, so that curved faces far from the origin are
      // seeded where they are.
      const intersect::AxialWindows windows{window_of(own, s), window_of(other, *s2)};
      for (const Curve& c : intersect::intersections_within(s, *s2, windows, reach_, run_.setup.fine))
        list.push_back(known(c));
    }
    return meeting_curves_.emplace(pair, std::move(list)).first->second;
  }

  // The distance from a segment's middle to a meeting curve. A segment where the solids meet
  // borders a face of each solid, and both faces ask with the same curve and the same middle.
  std::optional<double> distance_at_middle(Index c, const Curve& curve, const Vec3& m) {
    const std::array<std::uint64_t, 4> key{c, std::bit_cast<std::uint64_t>(m.x), std::bit_cast<std::uint64_t>(m.y),
                                           std::bit_cast<std::uint64_t>(m.z)};
    const auto [it, added] = middle_distances_.try_emplace(key);
    if (added) it->second = intersect::distance_to(curve, m);
    return it->second;
  }

  // The hull of edge curve `c` of solid `solid`, worked out once per stage.
  const std::optional<CurveHull>& own_hull(std::uint8_t solid, Index c, const Curve& curve) {
    const auto [it, added] = own_hulls_.try_emplace({solid, c});
    if (added) it->second = hull_of(curve);
    return it->second;
  }

  double angle_factor(const Surface& s, const Surface* s2, const Vec3& m) const {
    if (!s2) return 1;
    const auto uv = s.project(m);
    const auto uv2 = s2->project(m);
    if (!uv || !uv2) return 1;
    const Vec3 n1 = s.normal(uv->x, uv->y), n2 = s2->normal(uv2->x, uv2->y);
    const double l1 = n1.length(), l2 = n2.length();
    if (!(l1 > 1e-30) || !(l2 > 1e-30)) return 1;
    return std::max((n1 / l1).cross(n2 / l2).length(), 0.25);
  }

  FaceRun& run_;
  double reach_ = 2;
  std::vector<std::pair<Curve, Index>> known_curves_;
  std::map<std::pair<FaceTag, FaceTag>, std::vector<Index>> meeting_curves_;
  std::unordered_map<std::array<std::uint64_t, 4>, std::optional<double>, orvalinth::WordsHash> middle_distances_;
  std::unordered_map<std::array<std::uint64_t, 2>, std::optional<CurveHull>, orvalinth::WordsHash> own_hulls_;
};

void Facing::build(const OutlinedFace& entry) {
  const FaceKey& key = entry.key;
  const FaceTag own = key.tag();
  const Surface* surface = run_.geometry->surface(own);
  if (!surface) return;
  const Surface& s = *surface;
  const TrimmedBrep& solid = *run_.solids[key.solid];
  const bool own_reversed = key.face < solid.faces.size() && solid.faces[key.face].reversed;
  const bool reversed = (key.flipped && run_.op != BooleanOp::split) != own_reversed;
  const std::uint8_t other = 1 - key.solid;
  const double tolerance = run_.tolerance, fine = run_.setup.fine;
  const std::vector<Vec3>& at = run_.snapped;
  const VertexFaces& wide = run_.setup.wide_faces;

  // The input face's own edge curves, loops and trims in order (indices past their tables absent).
  std::vector<Index> own_curve_ids;
  if (key.face < solid.faces.size())
    for (Index l : solid.faces[key.face].loops) {
      if (l >= solid.loops.size()) continue;
      for (Index t : solid.loops[l].trims) {
        if (t >= solid.trims.size()) continue;
        const auto& c = solid.trims[t].curve;
        if (c && *c < solid.edge_curves.size()) own_curve_ids.push_back(*c);
      }
    }
  // Whether a pool vertex lies within `fine` of an edge curve of the input face, found once per
  // (curve, vertex): each vertex ends two loop segments, and both passes below ask. A vertex
  // clear of the box of a curve's control points is not near it, and the search along the curve
  // is not needed to say so.
  std::unordered_map<std::array<std::uint64_t, 2>, bool, orvalinth::WordsHash> near_own;
  const auto near_own_curve = [&](Index c, PoolIndex v) {
    const auto [it, added] = near_own.try_emplace({c, v}, false);
    if (added) {
      const auto& hull = own_hull(key.solid, c, solid.edge_curves[c]);
      it->second = !(hull && clear_of(*hull, at[v], fine)) &&
                   within_limit(intersect::distance_to(solid.edge_curves[c], at[v]), fine);
    }
    return it->second;
  };
  const auto on_own_curve = [&](Index c, PoolIndex a, PoolIndex b) {
    return near_own_curve(c, a) && near_own_curve(c, b);
  };

  Slots slots;
  if (!wide.empty()) {
    for (const Ring& loop : entry.loops) {
      for (std::size_t j = 0; j < loop.size(); ++j) {
        const PoolIndex a = loop[j], b = loop[(j + 1) % loop.size()];
        const auto la = wide.find(a), lb = wide.find(b);
        if (la == wide.end() || lb == wide.end()) continue;
        std::vector<Index> from_a;
        for (const FaceTag& t : la->second)
          if (t.solid == other) {
            const auto& m = meeting(own, s, t);
            from_a.insert(from_a.end(), m.begin(), m.end());
          }
        std::vector<Index> candidates;
        for (const FaceTag& t : lb->second)
          if (t.solid == other)
            for (Index c : meeting(own, s, t))
              if (std::find(from_a.begin(), from_a.end(), c) != from_a.end()) candidates.push_back(c);
        if (candidates.empty()) continue;
        bool own_run = false;
        for (Index c : own_curve_ids)
          if (on_own_curve(c, a, b)) {
            own_run = true;
            break;
          }
        const Vec3 m = (at[a] + at[b]) * 0.5;
        double k = 1;
        for (const FaceTag& t : la->second) {
          if (t.solid != other || std::find(lb->second.begin(), lb->second.end(), t) == lb->second.end()) continue;
          k = angle_factor(s, run_.geometry->surface(t), m);
          break;
        }
        double limit = tolerance;
        if (!own_run) {
          const double q = 2 * tolerance / k;
          limit = std::isnan(q) ? tolerance : std::max(tolerance, q);
        }
        std::optional<Index> chosen;
        double best = 0;
        for (Index c : candidates) {
          const Curve* curve = known_curve(c);
          if (!curve) continue;
          const auto d = distance_at_middle(c, *curve, m);
          if (!d || !(*d <= limit)) continue;
          if (!chosen || *d < best) {
            chosen = c;
            best = *d;
          }
        }
        if (chosen) slots.set(at[a], at[b], *chosen);
      }
    }
  }

  // Segments along an edge of the input face take that edge's curve, copied once per face.
  std::vector<std::pair<Index, std::optional<Index>>> own_list;
  for (Index c : own_curve_ids)
    if (std::none_of(own_list.begin(), own_list.end(), [&](const auto& e) { return e.first == c; }))
      own_list.emplace_back(c, std::nullopt);
  for (const Ring& loop : entry.loops) {
    for (std::size_t j = 0; j < loop.size(); ++j) {
      const PoolIndex va = loop[j], vb = loop[(j + 1) % loop.size()];
      const Vec3& a = at[va];
      const Vec3& b = at[vb];
      if (slots.has(a, b)) continue;
      for (auto& [c, index] : own_list) {
        if (!on_own_curve(c, va, vb)) continue;
        if (!index) index = run_.setup.builder.intern_curve(solid.edge_curves[c]);
        slots.set(a, b, *index);
        break;
      }
    }
  }

  std::vector<std::vector<Vec3>> rings;
  rings.reserve(entry.loops.size());
  for (const Ring& loop : entry.loops) {
    std::vector<Vec3> points;
    points.reserve(loop.size());
    for (PoolIndex v : loop) points.push_back(at[v]);
    rings.push_back(std::move(points));
  }
  std::optional<Vec2> reference = outer_reference(solid, key.face, s);
  auto [nested, seams] = nest(s, std::move(rings), reference, inside_point(run_.setup.groups, key, s), nullptr,
                              run_.stitch_level_rings);
  for (const Seam& seam : seams) {
    const Index index = known(seam.curve);
    for (const auto& [p, q] : seam.segments) slots.set(p, q, index);
  }
  for (const NestedFace& face : nested) {
    std::vector<std::optional<CurveSlots>> hole_slots;
    hole_slots.reserve(face.holes.size());
    for (const auto& hole : face.holes) hole_slots.emplace_back(slots.of_loop(hole));
    if (!run_.pole_params || !carried_through_a_pole(s, face, slots, hole_slots, reversed))
      run_.setup.builder.build_face(s, face.outer, slots.of_loop(face.outer), face.holes, hole_slots, reversed);
    run_.face_flags.push_back(key.flipped);
  }
}

}  // namespace

std::optional<Vec2> inside_point(const Groups& groups, const FaceKey& key, const Surface& surface) {
  const auto found = groups.find(key);
  if (found == groups.end() || found->second.empty()) return std::nullopt;
  const Polygon* largest = nullptr;
  double largest_area = 0;
  std::vector<Vec3> corners;
  for (const Polygon& p : found->second) {
    corners.clear();
    for (const Corner& c : p.corners) corners.push_back(c.position);
    const double area = newell_normal(corners).length() / 2;
    if (!largest || area >= largest_area) {
      largest = &p;
      largest_area = area;
    }
  }
  if (largest->corners.empty()) return std::nullopt;
  Vec3 mean{0, 0, 0};
  for (const Corner& c : largest->corners) mean = mean + c.position;
  return surface.project(mean / static_cast<double>(largest->corners.size()));
}

void build_faces(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress) {
  Facing facing(run);
  const std::size_t total = run.outlined.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (progress) progress({"facing", i, total});
    facing.build(run.outlined[i]);
  }
}

}  // namespace orvalinth_dravelmont::boolean
