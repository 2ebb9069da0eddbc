/*
 * Finds pairs of non-planar faces, one from each solid, that lie on the same surface within a
 * tolerance, and turns them into merged regions with the planes that bound them. Boxes reject
 * distant pairs first; two round surfaces are then compared as surfaces, other pairs by measuring
 * each face's triangles against the other's surface in both directions. The pairs decide which
 * face borrows its partner's surface, and that choice must be settled before regions are built,
 * because regions are built on the substituted surfaces. Planar neighbours are examined last,
 * against the finished regions.
 */
#include "orvalinth_dravelmont/coincident.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "orvalinth_dravelmont/bounds.hpp"
#include "orvalinth_dravelmont/face_nesting.hpp"
#include "orvalinth_dravelmont/same_surface.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

namespace geo = orvalinth::nurbs::geometry;

bool is_plane(const Surface& s) { return std::holds_alternative<geo::Plane>(s); }
// A surface that is neither a plane nor one of these four kinds falls to the triangle-based test
// in coincident_faces, even when its partner is round.
bool is_round(const Surface& s) {
  return std::holds_alternative<geo::Cylinder>(s) || std::holds_alternative<geo::Cone>(s) ||
         std::holds_alternative<geo::Sphere>(s) || std::holds_alternative<geo::Torus>(s);
}

Aabb triangles_box(const std::vector<Triangle>& triangles) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inverted so the first point sets both corners. With no triangles the box stays
  // inverted, and the box test in coincident_faces then fails against it.
  Aabb b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const Triangle& t : triangles)
    for (const Vec3& p : t) grow(b, p);
  return b;
}

std::array<double, 3> lo(const Aabb& b) { return {b.min.x, b.min.y, b.min.z}; }
std::array<double, 3> hi(const Aabb& b) { return {b.max.x, b.max.y, b.max.z}; }

// The largest distance from a corner of the triangles to the surface (corners that do not project
// are passed over; NaN never replaces the value).
double distance_to(const std::vector<Triangle>& triangles, const Surface& s) {
  double d = 0;
  for (const Triangle& t : triangles)
    for (const Vec3& p : t) {
      const auto uv = s.project_hint(p, std::nullopt);
      if (!uv) continue;
      const double e = nearest_on_polished(s, p, uv->x, uv->y).point.distance(p);
      if (e > d) d = e;
    }
  return d;
}

// The triangles of a target face on a grid, for asking whether a point lies within 2 x tolerance
// of any of them (a region of reach 2 x tolerance answers exactly that).
struct Target {
  const Surface* surface = nullptr;
  const std::vector<Triangle>* triangles = nullptr;
  std::optional<Region> near;

  // Built on first use and kept, so the tolerance of the first call decides the grid for this
  // target's lifetime; callers must keep passing the same one.
  const Region& grid(double tolerance) {
    if (!near) near = Region::build({}, *surface, *triangles, tolerance, 0, 4 * tolerance);
    return *near;
  }
};

// How far the source triangles lie from the target's surface, over the triangles near the target
// mesh whose corners do not run off an open edge of its domain; absent when a corner neither lies
// on the surface nor beyond such an edge, or no triangle counts.
std::optional<double> one_way_gap(const std::vector<Triangle>& source, Target& target, double tolerance) {
  const Surface& s = *target.surface;
  const auto [ur, vr] = s.domain();
  const auto [closed_u, closed_v] = s.closed();
  // The slack for "at the edge of the domain" is a millionth of the span: with u running from 0 to
  // 2, a foot at 1.9999985 counts as on the edge.
  const double eu = std::fabs(ur.second - ur.first) * 1e-6, ev = std::fabs(vr.second - vr.first) * 1e-6;
  const Region& near = target.grid(tolerance);
  bool counted = false;
  double gap = 0;
  for (const Triangle& t : source) {
    const Vec3 centroid = (t[0] + t[1] + t[2]) / 3.0;
    // Triangles away from the target mesh are skipped before anything is projected, so faces that
    // share only part of their extent can still match. The centroid catches a large triangle whose
    // corners all lie outside the band.
    if (!near.within_band(t[0]) && !near.within_band(t[1]) && !near.within_band(t[2]) && !near.within_band(centroid))
      continue;
    double m = 0;
    bool marked = false;
    for (const Vec3& p : t) {
      const auto uv = s.project_hint(p, std::nullopt);
      if (!uv) return std::nullopt;
      const Vec3 q = nearest_on_polished(s, p, uv->x, uv->y).point;
      const double d = q.distance(p);
      if (d <= tolerance) {
        m = std::fmax(m, d);
        continue;
      }
      // The foot is projected again because the uv above is only the starting guess for the
      // polishing; the edge test needs the parameters of the polished point.
      const auto at = s.project(q);
      if (!at) return std::nullopt;
      const bool off_u = !closed_u && (std::fabs(at->x - ur.first) <= eu || std::fabs(at->x - ur.second) <= eu);
      const bool off_v = !closed_v && (std::fabs(at->y - vr.first) <= ev || std::fabs(at->y - vr.second) <= ev);
      if (!(off_u || off_v)) return std::nullopt;
      marked = true;
    }
    // One corner past an open edge drops the whole triangle, including the distances of its other
    // corners, but does not reject the pair.
    if (marked) continue;
    gap = counted ? std::fmax(gap, m) : m;
    counted = true;
  }
  if (!counted) return std::nullopt;
  return gap;
}

}  // namespace

std::vector<CoincidentPair> coincident_faces(const TrimmedBrep& first, const TrimmedBrep& second,
                                             const FaceTriangles& triangles, double tolerance) {
  struct Candidate {
    Target target;
    std::uint32_t face;
    Aabb bounds;
  };
  // These hold pointers into `second` and `triangles`, which must outlive the call. Each target's
  // grid is built at most once and serves every face of the first solid it is tested against.
  std::vector<Candidate> candidates;
  for (std::uint32_t j = 0; j < second.faces.size(); ++j) {
    const Surface* s = surface_of(second, j);
    const auto it = triangles[1].find(j);
    if (!s || is_plane(*s) || it == triangles[1].end()) continue;
    candidates.push_back({Target{s, &it->second, std::nullopt}, j, triangles_box(it->second)});
  }
  std::vector<CoincidentPair> out;
  const double margin = 2 * tolerance;
  for (std::uint32_t i = 0; i < first.faces.size(); ++i) {
    const Surface* si = surface_of(first, i);
    const auto it = triangles[0].find(i);
    if (!si || is_plane(*si) || it == triangles[0].end()) continue;
    const std::vector<Triangle>& ti = it->second;
    const Aabb a = triangles_box(ti);
    Target source{si, &ti, std::nullopt};
    for (Candidate& c : candidates) {
      // Boxes may stand up to the margin apart on each axis: at tolerance 0.01, one ending at x =
      // 1 still meets one starting at 1.015.
      bool meets = true;
      for (int k = 0; k < 3; ++k)
        meets = meets && hi(c.bounds)[k] + margin >= lo(a)[k] && hi(a)[k] + margin >= lo(c.bounds)[k];
      if (!meets) continue;
      const Surface& sc = *c.target.surface;
      std::optional<double> gap;
      if (is_round(*si) && is_round(sc)) {
        if (same_surface(*si, sc, tolerance))
          gap = std::fmax(distance_to(ti, sc), distance_to(*c.target.triangles, *si));
      } else {
        bool overlaps = true;
        for (int k = 0; k < 3; ++k) {
          const double overlap = std::fmin(hi(a)[k], hi(c.bounds)[k]) - std::fmax(lo(a)[k], lo(c.bounds)[k]);
          // The needed overlap shrinks for thin boxes: at tolerance 0.01, extents of 0.03 and 5
          // need min(0.02, 0.015) = 0.015. A box flat along an axis needs only 0 there.
          const double need =
              std::fmin(2 * tolerance, 0.5 * std::fmin(hi(a)[k] - lo(a)[k], hi(c.bounds)[k] - lo(c.bounds)[k]));
          overlaps = overlaps && overlap >= need;
        }
        if (overlaps) {
          const auto there = one_way_gap(ti, c.target, tolerance);
          // Both directions must succeed, and the second is skipped once the first fails. The
          // larger of the two becomes the pair's gap.
          const auto back = there ? one_way_gap(*c.target.triangles, source, tolerance) : std::nullopt;
          if (there && back) gap = std::fmax(*there, *back);
        }
      }
      if (gap) out.push_back(CoincidentPair{FaceTag{0, i}, FaceTag{1, c.face}, *gap});
    }
  }
  return out;
}

const Surface* surface_of(const TrimmedBrep& solid, std::size_t face) {
  return orvalinth_brep::trimmed_brep::face_surface(solid, face);
}

std::optional<Surface> face_surface(const std::array<const TrimmedBrep*, 2>& solids, const Coincidence& coincidence,
                                    FaceTag tag) {
  // A substitute takes precedence over the face's own surface. The solid index is checked before
  // it is used on the two-element array.
  if (const auto it = coincidence.substitutes.find(tag); it != coincidence.substitutes.end()) return it->second;
  if (tag.solid > 1) return std::nullopt;
  const Surface* own = surface_of(*solids[tag.solid], tag.face);
  if (!own) return std::nullopt;
  return *own;
}

Coincidence coincidence_of(const std::array<const TrimmedBrep*, 2>& solids,
                           const std::array<const std::vector<Polygon>*, 2>& fragments, const FaceTriangles& triangles,
                           double tolerance) {
  Coincidence out;
  out.pairs = coincident_faces(*solids[0], *solids[1], triangles, tolerance);
  // A round surface is preferred over one that is not; otherwise the second solid's face takes the
  // first's. try_emplace keeps the earliest choice, so a face in several pairs follows its first
  // pair. Surfaces come from the solids themselves, so substitutions do not chain.
  for (const CoincidentPair& pair : out.pairs) {
    const Surface* a = surface_of(*solids[0], pair.first.face);
    const Surface* b = surface_of(*solids[1], pair.second.face);
    if (!a || !b) continue;
    if (is_round(*a))
      out.substitutes.try_emplace(pair.second, *a);
    else if (is_round(*b))
      out.substitutes.try_emplace(pair.first, *b);
    else
      out.substitutes.try_emplace(pair.second, *a);
  }
  out.neighbours = {neighbours(*solids[0]), neighbours(*solids[1])};

  // One region per face of a pair, merged per solid, sense and surface.
  std::vector<FaceTag> tags;
  for (const CoincidentPair& pair : out.pairs) {
    tags.push_back(pair.first);
    tags.push_back(pair.second);
  }
  for (const FaceTag& tag : tags) {
    auto surface = face_surface(solids, out, tag);
    if (!surface) continue;
    std::vector<Triangle> tris;
    if (const auto it = triangles[tag.solid].find(tag.face); it != triangles[tag.solid].end()) tris = it->second;
    // The slack is the largest gap among all pairs holding this face. With tolerance 0.01 and
    // slack 0.005, the last argument below is (0.02 + 0.005) * 4 = 0.1.
    double slack = 0;
    for (const CoincidentPair& pair : out.pairs)
      if (pair.first == tag || pair.second == tag) slack = std::fmax(slack, pair.gap);
    Region r = Region::build({tag}, std::move(*surface), std::move(tris), tolerance, slack, (2 * tolerance + slack) * 4);
    // Only regions of the same solid are merged, which lets the side-plane step below take the
    // solid from the first face alone.
    auto into = std::find_if(out.regions.begin(), out.regions.end(), [&](const Region& k) {
      return k.faces.front().solid == r.faces.front().solid && k.sense == r.sense &&
             same_surface(k.surface, r.surface, tolerance);
    });
    if (into == out.regions.end()) {
      out.regions.push_back(std::move(r));
      continue;
    }
    // Faces and triangles are gathered into new lists and the region is rebuilt, since its slack,
    // and the size derived from it, may grow with the merge.
    std::vector<FaceTag> faces = into->faces;
    faces.insert(faces.end(), r.faces.begin(), r.faces.end());
    std::vector<Triangle> both = into->triangles;
    both.insert(both.end(), r.triangles.begin(), r.triangles.end());
    const double merged_slack = std::fmax(into->slack, r.slack);
    *into = Region::build(std::move(faces), into->surface, std::move(both), tolerance, merged_slack,
                          (2 * tolerance + merged_slack) * 4);
  }

  // The planes of the planar faces beside each region, with the side of the surface they stand on.
  for (Region& k : out.regions) {
    const std::uint8_t s = k.faces.front().solid;
    std::vector<SidePlane> list;
    for (const FaceTag& f : k.faces) {
      if (f.face >= out.neighbours[s].size()) continue;
      for (Index g64 : out.neighbours[s][f.face]) {
        const FaceTag tag{s, static_cast<std::uint32_t>(g64)};
        // A neighbour that belongs to the region itself does not bound it, and one already
        // accepted through another face of the region is not listed twice.
        if (std::find(k.faces.begin(), k.faces.end(), tag) != k.faces.end()) continue;
        if (std::any_of(list.begin(), list.end(), [&](const SidePlane& p) { return p.face == tag; })) continue;
        const Surface* gs = surface_of(*solids[s], tag.face);
        const auto* plane = gs ? std::get_if<geo::Plane>(gs) : nullptr;
        if (!plane) continue;
        Vec3 n = plane->frame.z;
        if (solids[s]->faces[tag.face].reversed) n = -n;
        // Written as a negation so that a NaN length is rejected along with a vanishing one,
        // before the division below.
        if (!(n.length() > 1e-30)) continue;
        double pos = 0, neg = 0;
        for (const Polygon& frag : *fragments[s]) {
          if (frag.face != tag.face) continue;
          // Only fragments with at least one corner that has a foot on the region count, so
          // distant parts of the same planar face do not affect the side chosen.
          if (!k.foot(frag.triangle[0]) && !k.foot(frag.triangle[1]) && !k.foot(frag.triangle[2])) continue;
          const Vec3 centroid = (frag.triangle[0] + frag.triangle[1] + frag.triangle[2]) / 3.0;
          const Vec3 samples[] = {frag.triangle[0], frag.triangle[1], frag.triangle[2], centroid};
          const Standoff off = standoff_of(k.surface, samples);
          pos = std::fmax(pos, off.front);
          neg = std::fmax(neg, off.back);
        }
        double sign = 0;
        // The face must stand clearly on one side. At tolerance 0.01, pos 0.4 with neg 0.003 gives
        // 1; pos 0.4 with neg 0.2 crosses the surface and, like a face within tolerance on both
        // sides, leaves 0 and is skipped.
        if (pos > tolerance && neg <= tolerance) sign = 1;
        if (neg > tolerance && pos <= tolerance) sign = -1;
        if (sign == 0) continue;
        const Vec3 unit = n / n.length();
        // The plane is stored as a unit normal and its offset along it: normal (0, 0, 2) through z
        // = 3 becomes (0, 0, 1) and 3. The sign refers to the sides of the region's surface, not
        // of this plane.
        list.push_back(SidePlane{tag, unit, unit.dot(plane->frame.origin), sign});
      }
    }
    k.side_planes = std::move(list);
  }
  return out;
}

}  // namespace orvalinth_dravelmont::boolean
