/*
 * Prepares a triangulated patch of a surface for point queries: is a point near it, where is its
 * foot on the surface, and is it inside the outline. Region::build finds the winding sense, the
 * boundary edges with their inward vectors, and a grid of triangles, then file_wide indexes the
 * triangles too large for that grid. The queries draw candidate triangles from any_near and
 * measure exact distances. Corners and edges are matched by the bits of their coordinates, so
 * neighbouring triangles must share identical positions for their common edge to count as inner.
 */
#include "orvalinth_dravelmont/region.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "orvalinth/numeric.hpp"
#include "orvalinth_dravelmont/bounds.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

Vec3 of_key(const std::uint64_t* bits) {
  return {std::bit_cast<double>(bits[0]), std::bit_cast<double>(bits[1]), std::bit_cast<double>(bits[2])};
}

// The part of (w - a) perpendicular to the line through a along e (the parameter not clamped).
Vec3 inward_of(const Vec3& a, const Vec3& e, const Vec3& w) {
  // The floor on the divisor keeps a zero-length edge from dividing by zero. With a at the origin,
  // e = (2,0,0) and w = (3,1,0), t is 1.5 and the result is (0,1,0).
  const double t = e.dot(w - a) / std::fmax(e.dot(e), 1e-300);
  return (w - a) - e * t;
}

// The number of cells from lo to hi inclusive, saturating; 0 for an empty range.
std::uint64_t span_of(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) return 0;
  // Subtracting as unsigned avoids signed overflow. From the lowest to the highest i64 the
  // difference is already the largest u64, so adding 1 has to saturate.
  const std::uint64_t d = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return orvalinth::sat_add<std::uint64_t>(d, 1);
}

}  // namespace

// An exact key: nearly equal points get different keys, and so do 0.0 and -0.0.
CornerKey corner_key(const Vec3& p) noexcept {
  return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(p.z)};
}

EdgeKey edge_key(const Vec3& a, const Vec3& b) noexcept {
  CornerKey ka = corner_key(a), kb = corner_key(b);
  // Ordering the ends gives both walking directions the same key, which lets two neighbours with
  // opposite winding count one edge twice.
  if (kb < ka) std::swap(ka, kb);
  return {ka[0], ka[1], ka[2], kb[0], kb[1], kb[2]};
}

Region Region::build(std::vector<FaceTag> faces, Surface surface, std::vector<Triangle> triangles, double tolerance,
                     double slack, double cell) {
  Region r;
  r.faces = std::move(faces);
  r.surface = std::move(surface);
  r.triangles = std::move(triangles);
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inverted, so the first point sets both limits and a region without triangles keeps a
  // box that holds no ordinary point.
  r.bounds = Aabb{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const Triangle& t : r.triangles)
    for (const Vec3& p : t) grow(r.bounds, p);  // NaN coordinates are passed over

  // The winding's sense against the surface normal, from the first triangle that decides it.
  for (const Triangle& t : r.triangles) {
    // The centroid is polished onto the surface first, because a chord triangle lies off a curved
    // surface and the normal is wanted at the matching place.
    const Vec3 m = (t[0] + t[1] + t[2]) / 3.0;
    const auto uv = r.surface.project_hint(m, std::nullopt);
    if (!uv) continue;
    const Vec3 s = nearest_on_polished(r.surface, m, uv->x, uv->y).point;
    const auto at = r.surface.project(s);
    if (!at) continue;
    const Vec3 normal = r.surface.normal(at->x, at->y);
    const Vec3 tn = (t[1] - t[0]).cross(t[2] - t[0]);
    const double q = normal.dot(tn);
    // Relative to the triangle's size, so a normal nearly at right angles to the surface normal
    // decides nothing and the next triangle is tried.
    if (std::fabs(q) > 1e-12 * std::fmax(tn.length(), 1e-300)) {
      r.sense = q > 0 ? 1.0 : -1.0;
      break;
    }
  }

  // Edge uses: an edge walked by exactly one triangle is boundary, with the inward vector of that
  // triangle.
  struct Use {
    std::uint32_t count = 0;
    Vec3 inward;
  };
  std::unordered_map<EdgeKey, Use, orvalinth::WordsHash> uses;
  for (const Triangle& t : r.triangles)
    for (int i = 0; i < 3; ++i) {
      const Vec3& a = t[i];
      const Vec3& e = t[(i + 1) % 3];
      auto [it, fresh] = uses.try_emplace(edge_key(a, e));
      // The inward vector points from the edge towards the triangle's third corner. It comes from
      // the first user of the edge, which is the sole user wherever the vector is kept.
      if (fresh) it->second.inward = inward_of(a, e - a, t[(i + 2) % 3]);
      // Capped at 3 since only a count of exactly 1 matters. Two triangles forming a quad leave
      // four edges at 1 and the diagonal at 2.
      if (it->second.count < 3) ++it->second.count;
    }
  for (const auto& [key, use] : uses) {
    if (use.count != 1) continue;
    r.boundary.emplace(key, use.inward);
    // Filed under both ends, so contains_with can find the boundary edges meeting at a corner.
    r.boundary_corners[CornerKey{key[0], key[1], key[2]}].push_back(key);
    r.boundary_corners[CornerKey{key[3], key[4], key[5]}].push_back(key);
  }

  r.cell = cell;
  for (std::size_t i = 0; i < r.triangles.size(); ++i) {
    const Triangle& t = r.triangles[i];
    const GridCell a = cell_of(t[0], cell), b = cell_of(t[1], cell), c = cell_of(t[2], cell);
    GridCell lo, hi;
    std::uint64_t count = 1;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min({a[k], b[k], c[k]});
      hi[k] = std::max({a[k], b[k], c[k]});
      count = orvalinth::sat_mul(count, span_of(lo[k], hi[k]));
    }
    if (count == 0) continue;
    // A large triangle would flood the grid with entries, so it is set aside with its cell box for
    // file_wide.
    if (count > most_cells) {
      r.wide.push_back({i, lo, hi});
      continue;
    }
    // At most 64 cells: walk them by count, so that a box at the end of the i64 range ends.
    const std::uint64_t nx = span_of(lo[0], hi[0]), ny = span_of(lo[1], hi[1]), nz = span_of(lo[2], hi[2]);
    for (std::uint64_t x = 0; x < nx; ++x)
      for (std::uint64_t y = 0; y < ny; ++y)
        for (std::uint64_t z = 0; z < nz; ++z) {
          const GridCell at{lo[0] + static_cast<std::int64_t>(x), lo[1] + static_cast<std::int64_t>(y),
                        lo[2] + static_cast<std::int64_t>(z)};
          r.grid[at].push_back(i);
        }
  }

  r.file_wide();

  // The box is widened by the same reach that within_band tests, so its quick rejection cannot
  // lose a point that the exact distance would accept.
  r.reach = 2 * tolerance + slack;
  r.bounds.min = r.bounds.min - Vec3{r.reach, r.reach, r.reach};
  r.bounds.max = r.bounds.max + Vec3{r.reach, r.reach, r.reach};
  r.fine = 0.001 * tolerance;
  r.slack = slack;
  return r;
}

// Files each wide triangle at the finest coarser level where its box covers few enough cells. Each
// level doubles the cell side: x cells 0 to 100 become 0 to 50 at level 1. Both tables are cleared
// first, so it can be run again, and they stay empty when there are few wide triangles.
void Region::file_wide() {
  wide_cells.clear();
  wide_levels.clear();
  if (wide.size() <= few_wide) return;
  std::vector<bool> used(64, false);
  for (std::size_t e = 0; e < wide.size(); ++e) {
    const Wide& w = wide[e];
    // At level 63 every coordinate is -1 or 0: at most 8 cells, so a level is always found.
    for (std::int64_t level = 1; level < 64; ++level) {
      std::int64_t lo[3], hi[3];
      std::uint64_t count = 1;
      for (int k = 0; k < 3; ++k) {
        // The right shift rounds towards minus infinity, so negative cells halve consistently: -3
        // becomes -2 and -1 stays -1.
        lo[k] = w.lo[k] >> level;
        hi[k] = w.hi[k] >> level;
        count = orvalinth::sat_mul(count, span_of(lo[k], hi[k]));
      }
      if (count > most_cells) continue;
      used[static_cast<std::size_t>(level)] = true;
      for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
        for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
          for (std::int64_t z = lo[2]; z <= hi[2]; ++z)
            wide_cells[{level, x, y, z}].push_back(static_cast<std::uint32_t>(e));
      break;
    }
  }
  for (std::size_t level = 1; level < used.size(); ++level)
    if (used[level]) wide_levels.push_back(static_cast<std::int64_t>(level));
}

std::vector<std::size_t> Region::near(const Vec3& p) const {
  std::vector<std::size_t> out;
  any_near(p, [&](std::size_t i) {
    out.push_back(i);
    // Returning false keeps the walk going, so every candidate is collected instead of stopping at
    // the first.
    return false;
  });
  return out;
}

namespace {

// Points on the faces of the box count as inside. A NaN coordinate fails every comparison and is
// let through, which leaves the decision to the later distance tests.
bool in_box(const Aabb& b, const Vec3& p) {
  return !(p.x < b.min.x || p.y < b.min.y || p.z < b.min.z || p.x > b.max.x || p.y > b.max.y || p.z > b.max.z);
}

}  // namespace

bool Region::within_band(const Vec3& p) const {
  if (!in_box(bounds, p)) return false;
  return any_near(p, [&](std::size_t i) {
    const Triangle& t = triangles[i];
    return boolean::closest_on_triangle(p, t[0], t[1], t[2]).distance <= reach;
  });
}

// The distance is checked again after projection, because the band is measured to the triangles
// while the foot lies on the surface itself. The negated comparison also refuses a NaN distance.
std::optional<Polished> Region::foot(const Vec3& p) const {
  if (!within_band(p)) return std::nullopt;
  const auto uv = surface.project_hint(p, std::nullopt);
  if (!uv) return std::nullopt;
  const Polished s = nearest_on_polished(surface, p, uv->x, uv->y);
  if (!(s.point.distance(p) <= reach)) return std::nullopt;
  return s;
}

// The nearest feature of the nearest triangle decides. Its interior or an inner edge means inside,
// a boundary edge requires p on its inner side, and a corner requires that of every boundary edge
// meeting there. No candidate, or only NaN distances, means outside.
bool Region::contains_with(const Vec3& p, const Vec3& n) const {
  std::optional<std::size_t> kept;
  TriangleFeature feature;
  double best = std::numeric_limits<double>::infinity();
  any_near(p, [&](std::size_t i) {
    const Triangle& t = triangles[i];
    const TriangleNearest got = boolean::closest_on_triangle(p, t[0], t[1], t[2]);
    // The first triangle strictly nearer than the best so far; NaN never replaces one.
    if (got.distance < best) {
      kept = i;
      feature = got.feature;
      best = got.distance;
    }
    return false;
  });
  if (!kept) return false;

  // p lies on the inner side of the segment (a, b), whose inward vector is w, measured in the
  // plane normal to n.
  auto passes = [&](const Vec3& a, const Vec3& b, const Vec3& w) {
    const Vec3 ab = b - a;
    const double t = std::clamp((p - a).dot(ab) / std::fmax(ab.length_squared(), 1e-300), 0.0, 1.0);
    const Vec3 d = p - (a + ab * t);
    // Height along n is removed from both vectors, so a point above the patch is judged as if in
    // its plane. For an edge along x with w = (0,1,0) and n = (0,0,1), an offset d = (0,-0.5,3)
    // becomes (0,-0.5,0) and fails; fine allows a slight overstep.
    const Vec3 w2 = w - n * w.dot(n);
    const Vec3 d2 = d - n * d.dot(n);
    return d2.dot(w2) >= -fine * w2.length();
  };
  const Triangle& t = triangles[*kept];
  using Kind = TriangleFeature::Kind;
  switch (feature.kind) {
    case Kind::interior:
      return true;
    case Kind::edge: {
      const Vec3& a = t[feature.index];
      const Vec3& b = t[(feature.index + 1) % 3];
      const auto it = boundary.find(edge_key(a, b));
      return it == boundary.end() || passes(a, b, it->second);
    }
    case Kind::corner: {
      const auto it = boundary_corners.find(corner_key(t[feature.index]));
      if (it == boundary_corners.end()) return true;
      for (const EdgeKey& key : it->second)
        if (!passes(of_key(key.data()), of_key(key.data() + 3), boundary.at(key))) return false;
      return true;
    }
  }
  return true;
}

}  // namespace orvalinth_dravelmont::boolean
