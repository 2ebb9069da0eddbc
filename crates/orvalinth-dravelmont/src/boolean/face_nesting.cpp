#include "orvalinth_dravelmont/face_nesting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::boolean {

std::vector<std::vector<Index>> neighbours(const TrimmedBrep& solid) {
  std::unordered_map<orvalinth_brep::EdgeId, std::vector<Index>, orvalinth::IdHash> faces_of_edge;
  for (Index f = 0; f < solid.faces.size(); ++f)
    for (Index loop : solid.faces[f].loops) {
      if (loop >= solid.loops.size()) continue;
      for (Index t : solid.loops[loop].trims)
        if (t < solid.trims.size() && solid.trims[t].edge) faces_of_edge[*solid.trims[t].edge].push_back(f);
    }
  std::vector<std::vector<Index>> out(solid.faces.size());
  for (auto& [edge, faces] : faces_of_edge) {
    // One entry per face before pairing: a face using an edge many times must not make the pairs
    // quadratic in its uses.
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (Index a : faces)
      for (Index b : faces)
        if (a != b) out[a].push_back(b);
  }
  for (auto& entry : out) {
    std::sort(entry.begin(), entry.end());
    entry.erase(std::unique(entry.begin(), entry.end()), entry.end());
  }
  return out;
}

std::optional<Vec2> outer_reference(const TrimmedBrep& solid, Index face, const Surface& surface) {
  const auto [closed_u, closed_v] = surface.closed();
  if (!closed_u && !closed_v) return std::nullopt;
  if (face >= solid.faces.size() || solid.faces[face].loops.empty()) return std::nullopt;
  const auto loop = loop_points_with_params(solid, solid.faces[face].loops.front());
  if (!loop) return std::nullopt;
  const auto projected = project_loop(surface, loop->points);
  if (!projected) return std::nullopt;
  Vec2 sum{0, 0};
  for (const Vec2& uv : projected->params) sum += uv;
  if (projected->params.empty()) return sum;
  return sum / static_cast<double>(projected->params.size());
}

namespace {

using PointRing = std::vector<Vec3>;

// Even-odd test of a point against a closed parameter polygon: crossings of the line v = p.v to
// the right of p.
bool contains(const std::vector<Vec2>& polygon, const Vec2& p) {
  bool in = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& a = polygon[i];
    const Vec2& b = polygon[(i + 1) % n];
    if ((a.y > p.y) == (b.y > p.y)) continue;
    const double u = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
    if (u > p.x) in = !in;
  }
  return in;
}

Vec2 mean_of(const std::vector<Vec2>& params) {
  Vec2 sum{0, 0};
  for (const Vec2& p : params) sum += p;
  return sum / static_cast<double>(params.size());
}

// The whole periods to add to `from` to bring it nearest `to` (halves away from zero).
double shift_towards(double from, double to, double period) { return std::round((to - from) / period) * period; }

// The outer ring of a surface kept whole less holes: absent unless every ring projects, none runs
// round the surface, and the inside point lies in none of them.
std::optional<PointRing> whole_surface_outer(const Surface& surface, const std::vector<PointRing>& rings,
                                             const Vec2& inside, bool closed_v, double pu, double pv,
                                             std::vector<Seam>& seams, std::vector<PoleMark>& marks) {
  std::vector<std::pair<double, double>> u_ranges, v_ranges;
  for (const PointRing& ring : rings) {
    auto projected = project_loop(surface, ring);
    if (!projected || projected->turns_u != 0 || projected->turns_v != 0) return std::nullopt;
    auto& params = projected->params;
    if (params.empty()) continue;
    const Vec2 mean = mean_of(params);
    const double du = shift_towards(mean.x, inside.x, pu);
    const double dv = closed_v ? shift_towards(mean.y, inside.y, pv) : 0.0;
    double u_lo = std::numeric_limits<double>::infinity(), u_hi = -u_lo, v_lo = u_lo, v_hi = -u_lo;
    for (Vec2& p : params) {
      p.x += du;
      p.y += dv;
      u_lo = std::fmin(u_lo, p.x);
      u_hi = std::fmax(u_hi, p.x);
      v_lo = std::fmin(v_lo, p.y);
      v_hi = std::fmax(v_hi, p.y);
    }
    if (contains(params, inside)) return std::nullopt;
    u_ranges.emplace_back(u_lo, u_hi);
    v_ranges.emplace_back(v_lo, v_hi);
  }
  const double seam_u = widest_gap(u_ranges, pu);
  if (why_on()) {
    std::string line = "[bool-why] the whole surface less ";
    line += std::to_string(rings.size());
    line += " holes, seam at u ";
    line += orvalinth::plain(seam_u);
    line += '\n';
    why_write(line);
  }
  if (closed_v) {
    // A torus-like surface: the parameter rectangle from the seams round both directions, whose
    // four corners are one point in space.
    const double seam_v = widest_gap(v_ranges, pv);
    PointRing bottom, right, top;
    for (int k = 0; k <= 48; ++k) bottom.push_back(surface.point(seam_u + k * pu / 48, seam_v));
    for (int k = 1; k <= 23; ++k) right.push_back(surface.point(seam_u, seam_v + k * pv / 24));
    for (int k = 0; k <= 48; ++k) top.push_back(surface.point(seam_u + pu - k * pu / 48, seam_v + pv));
    PointRing outer = bottom;
    outer.insert(outer.end(), right.begin(), right.end());
    outer.insert(outer.end(), top.begin(), top.end());
    outer.insert(outer.end(), right.rbegin(), right.rend());
    std::vector<std::pair<Vec3, bool>> along_u, along_v;
    for (const Vec3& p : bottom) along_u.emplace_back(p, true);
    along_v.emplace_back(bottom.back(), true);
    for (const Vec3& p : right) along_v.emplace_back(p, true);
    along_v.emplace_back(top.front(), true);
    seam_of(intersect::isocurve(surface, true, seam_v, seam_u, seam_u + pu), along_u, seams);
    seam_of(intersect::isocurve(surface, false, seam_u, seam_v, seam_v + pv), along_v, seams);
    return outer;
  }
  // Closed in u only: a whisker ring round the pole nearer the inside point; joined into bands,
  // it is completed by a cap at the far pole.
  const ParamMap map = [&surface](double a, double b) { return surface.point(a, b); };
  const auto below = pole_beyond(map, pu, inside.y, -1.0), above = pole_beyond(map, pu, inside.y, 1.0);
  if (!below || !above) return std::nullopt;
  const bool up = std::fabs(*above - inside.y) <= std::fabs(*below - inside.y);
  const double pole = up ? *above : *below, far = up ? *below : *above;
  return whisker_ring(surface, false, seam_u, pu, pole, pole + 5e-7 * (far - pole), marks);
}

// Rings through a pole of a surface closed in u. At a pole u is arbitrary: a ring reaching it
// along one meridian and leaving along another jumps in u there by whatever the next point gives,
// and whether that jump goes one way or the other round the pole (and so whether the ring winds
// round the surface, as a band would, or not) is decided by rounding. A half sphere through both
// poles then became a band capped at a pole, a region that crosses itself. A ring that so winds
// round gets a stitch at each passage through a pole: after the pole point, points a hair off the
// pole run round from the arriving meridian to the leaving one, then the pole point again. The way
// round is chosen so that the kept region lies on the ring's inner side: of the ways that do not
// wind round the surface, the one whose parameter polygon holds the inside point. When none does
// and the ring passes one pole only, the kept region reaches the other pole: the stitch goes the
// other way round, and from its middle a seam runs down to a ring round the other pole and back,
// so that the ring bounds that region without winding round. Rings with no passage, more than
// two, or no such way stay as they are.
std::vector<PointRing> through_poles(const Surface& surface, std::vector<PointRing> rings, const Vec2& inside,
                                     double pu, std::vector<Seam>& seams, std::vector<PoleMark>& marks,
                                     bool level_too) {
  const std::vector<DomainPole> poles = domain_poles(surface);
  if (poles.empty() || !(pu > 0)) return rings;
  const auto [ur, vr] = surface.domain();
  for (PointRing& ring : rings) {
    const std::size_t n = ring.size();
    if (n < 3) continue;
    // Which points are at a pole (the pole test of project_loop: u is arbitrary there).
    std::vector<Vec2> uv(n);
    std::vector<char> at(n, 0);
    bool projected = true, any = false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = surface.project_hint(ring[i], std::nullopt);
      if (!p) {
        projected = false;
        break;
      }
      uv[i] = *p;
      at[i] = surface.point(p->x + pu / 2, p->y).distance(ring[i]) <= 1e-12 * std::fmax(ring[i].length(), 1.0);
      any = any || at[i];
    }
    if (!projected || !any) continue;
    std::size_t start = 0;
    while (start < n && at[start]) ++start;
    if (start == n) continue;
    // Passages: runs of pole points between the point before (from) and the point after (to).
    struct Passage {
      std::size_t from, last;
      double level, far, forward;
      bool apex;
    };
    std::vector<Passage> passages;
    for (std::size_t k = 1; k <= n && passages.size() <= 2; ++k) {
      const std::size_t i = (start + k) % n;
      if (!at[i] || at[(i + n - 1) % n]) continue;
      std::size_t last = i;
      while (at[(last + 1) % n]) last = (last + 1) % n;
      const std::size_t from = (i + n - 1) % n, to = (last + 1) % n;
      const DomainPole* pole = &poles.front();
      for (const DomainPole& q : poles)
        if (q.point.distance(ring[i]) < pole->point.distance(ring[i])) pole = &q;
      // A cone's apex has no far pole: the face lies on the side of the point the ring arrives from.
      const double far = pole->apex ? uv[from].y : pole->level == vr.first ? vr.second : vr.first;
      const double turn = uv[to].x - uv[from].x;
      passages.push_back({from, last, pole->level, far, pu * (turn / pu - std::floor(turn / pu)), pole->apex});
    }
    if (passages.empty() || passages.size() > 2) continue;
    // Jumps at the poles that went opposite ways give a ring that does not wind round; unless asked
    // otherwise it is left as it is when it holds the inside point, for the mesher mostly reads it
    // as it stands. Which side of the pole the jump takes follows from where the meridians fall in
    // the parameter range, not from the kept region: a level ring that misses the inside point
    // (a plane through both poles turned 45 degrees, or through one pole and tipped) would be read
    // as a hole in the whole surface, whose whisker rings then touch the ring at the pole.
    if (const auto plain = project_loop(surface, ring); !plain) {
      continue;
    } else if (plain->turns_u == 0 && !level_too) {
      auto params = plain->params;
      if (params.empty()) continue;
      const double du = shift_towards(mean_of(params).x, inside.x, pu);
      for (Vec2& p : params) p.x += du;
      if (contains(params, inside)) continue;
    }
    auto near_level = [](const Passage& p) { return p.level + 5e-7 * (p.far - p.level); };

    // The ring with each passage stitched forwards (by `forward`, in [0, pu)) or backwards
    // (forward - pu), as bit c of `choice` says.
    auto stitched = [&](std::size_t choice, std::vector<PoleMark>& fresh) {
      PointRing out;
      out.reserve(n + 16);
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (start + k) % n;
        out.push_back(ring[i]);
        for (std::size_t q = 0; q < passages.size(); ++q) {
          const Passage& p = passages[q];
          const double step = (choice >> q) & 1 ? p.forward - pu : p.forward;
          if (p.last != i || step == 0) continue;
          const auto stitch = pole_stitch(surface, uv[p.from].x, step, pu, p.level, near_level(p), fresh);
          out.insert(out.end(), stitch.begin(), stitch.end());
          out.push_back(ring[i]);
        }
      }
      return out;
    };

    std::optional<std::pair<PointRing, std::vector<PoleMark>>> chosen;
    std::optional<std::size_t> winding;
    std::int32_t winding_turns = 0;
    for (std::size_t c = 0; c < (std::size_t{1} << passages.size()) && !chosen; ++c) {
      std::vector<PoleMark> fresh;
      PointRing candidate = stitched(c, fresh);
      auto params = project_loop(surface, candidate);
      if (!params || params->params.empty()) continue;
      if (params->turns_u != 0) {
        if (!winding) {
          winding = c;
          winding_turns = params->turns_u;
        }
        continue;
      }
      const double du = shift_towards(mean_of(params->params).x, inside.x, pu);
      for (Vec2& p : params->params) p.x += du;
      if (contains(params->params, inside)) chosen.emplace(std::move(candidate), std::move(fresh));
    }
    if (chosen) {
      ring = std::move(chosen->first);
      marks.insert(marks.end(), chosen->second.begin(), chosen->second.end());
      continue;
    }
    if (!winding || passages.size() != 1 || (winding_turns != 1 && winding_turns != -1)) continue;
    if (passages.front().apex) continue;

    // The kept region reaches the far pole: from the pole the ring goes half the way round to one
    // point a hair off it, runs a seam to a ring round the far pole and back, and goes on round.
    // One step each way: points in between would stand apart from the pole's vertex in the
    // body's topology, and the edges there would no longer make one fan.
    const Passage& p = passages.front();
    const double step = (*winding & 1) ? p.forward - pu : p.forward;
    const double seam_u = uv[p.from].x + step / 2;
    const double far_level = p.far + 5e-7 * (p.level - p.far);
    std::vector<PoleMark> fresh;
    const auto top = pole_stitch(surface, seam_u, 0, pu, p.level, near_level(p), fresh);
    auto round_far = pole_stitch(surface, seam_u, -winding_turns * pu, pu, p.far, far_level, fresh);
    if (top.size() != 1 || round_far.size() < 3) continue;
    round_far.back() = round_far.front();
    constexpr int seam_steps = 16;
    std::vector<Vec3> down;
    for (int j = 1; j < seam_steps; ++j)
      down.push_back(surface.point(seam_u, near_level(p) + (far_level - near_level(p)) * j / seam_steps));
    PointRing out;
    out.reserve(n + round_far.size() + 2 * down.size() + 4);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (start + k) % n;
      out.push_back(ring[i]);
      if (i != p.last) continue;
      out.push_back(top.front());
      out.insert(out.end(), down.begin(), down.end());
      out.insert(out.end(), round_far.begin(), round_far.end());
      out.insert(out.end(), down.rbegin(), down.rend());
      out.push_back(top.front());
      out.push_back(ring[i]);
    }
    const auto params = project_loop(surface, out);
    if (!params || params->turns_u != 0) continue;
    std::vector<std::pair<Vec3, bool>> on_seam;
    on_seam.emplace_back(top.front(), true);
    for (const Vec3& q : down) on_seam.emplace_back(q, true);
    on_seam.emplace_back(round_far.front(), true);
    seam_of(intersect::isocurve(surface, false, seam_u, p.level, p.far), on_seam, seams);
    ring = std::move(out);
    marks.insert(marks.end(), fresh.begin(), fresh.end());
  }
  return rings;
}

// The box diagonal of a ring in space; an empty ring counts as infinitely large.
double box_diagonal(const PointRing& ring) {
  if (ring.empty()) return std::numeric_limits<double>::infinity();
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(ring.front());
  for (const Vec3& p : ring) box.add(p);
  return box.diagonal();
}

}  // namespace

std::pair<std::vector<NestedFace>, std::vector<Seam>> nest(const Surface& surface, std::vector<PointRing> rings,
                                                           std::optional<Vec2>& reference, std::optional<Vec2> inside,
                                                           std::vector<SeamCrossing>* crossings,
                                                           bool stitch_level_rings) {
  const auto [closed_u, closed_v] = surface.closed();
  const auto [ur, vr] = surface.domain();
  const double wu = ur.second - ur.first, wv = vr.second - vr.first;
  const double pu = std::fabs(wu), pv = std::fabs(wv);
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  if (closed_u) {
    if (inside) rings = through_poles(surface, std::move(rings), *inside, pu, seams, marks, stitch_level_rings);
    if (inside)
      if (auto outer = whole_surface_outer(surface, rings, *inside, closed_v, pu, pv, seams, marks))
        rings.insert(rings.begin(), std::move(*outer));
    rings = band_loops_along(surface, std::move(rings), 0, closed_v, inside, pu, pv, seams, marks, crossings);
    if (closed_v)
      rings = band_loops_along(surface, std::move(rings), 1, true, inside, pv, pu, seams, marks, crossings);
  } else if (closed_v) {
    rings = band_loops_along(surface, std::move(rings), 1, false, inside, pv, pu, seams, marks, crossings);
  }

  std::vector<std::vector<Vec2>> params;
  params.reserve(rings.size());
  for (const PointRing& ring : rings) {
    auto projected = project_loop(surface, ring);
    if (!projected) {
      // Without parameters nothing can be nested: one face, the largest ring outermost.
      std::size_t outer = 0;
      for (std::size_t k = 0; k < rings.size(); ++k)
        if (box_diagonal(rings[k]) >= box_diagonal(rings[outer])) outer = k;
      NestedFace face;
      for (std::size_t k = 0; k < rings.size(); ++k) {
        if (k == outer)
          face.outer = std::move(rings[k]);
        else
          face.holes.push_back(std::move(rings[k]));
      }
      return snap_poles({std::move(face)}, std::move(seams), marks);
    }
    params.push_back(std::move(projected->params));
  }

  // Bring every ring within half a period of one target, so that containment in parameters
  // matches containment on the surface.
  if (closed_u || closed_v) {
    std::optional<Vec2> target;
    if (closed_u) {
      double widest = -std::numeric_limits<double>::infinity();
      for (const auto& ring : params) {
        if (ring.empty()) continue;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const Vec2& p : ring) {
          lo = std::fmin(lo, p.x);
          hi = std::fmax(hi, p.x);
        }
        if (hi - lo >= widest) {
          widest = hi - lo;
          target = Vec2{(lo + hi) / 2, mean_of(ring).y};
        }
      }
      reference = target;
    } else {
      target = reference;
    }
    if (target)
      for (auto& ring : params) {
        if (ring.empty()) continue;
        const Vec2 mean = mean_of(ring);
        const double du = closed_u ? shift_towards(mean.x, target->x, wu) : 0.0;
        const double dv = closed_v ? shift_towards(mean.y, target->y, wv) : 0.0;
        for (Vec2& p : ring) p += Vec2{du, dv};
      }
  }

  // Depth: how many other rings hold a ring's probe point. A ring of fewer than two points has
  // no probe and takes no part.
  const std::size_t n = rings.size();
  std::vector<std::optional<Vec2>> probe(n);
  for (std::size_t k = 0; k < n; ++k)
    if (params[k].size() >= 2) probe[k] = (params[k][0] + params[k][1]) / 2;
  std::vector<std::size_t> depth(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (!probe[k]) continue;
    for (std::size_t j = 0; j < n; ++j)
      if (j != k && contains(params[j], *probe[k])) ++depth[k];
  }
  std::vector<NestedFace> faces;
  for (std::size_t k = 0; k < n; ++k) {
    if (!probe[k] || depth[k] % 2 != 0) continue;
    NestedFace face{rings[k], {}};
    for (std::size_t j = 0; j < n; ++j)
      if (probe[j] && depth[j] == depth[k] + 1 && contains(params[k], *probe[j])) face.holes.push_back(rings[j]);
    faces.push_back(std::move(face));
  }
  return snap_poles(std::move(faces), std::move(seams), marks);
}

}  // namespace orvalinth_dravelmont::boolean
