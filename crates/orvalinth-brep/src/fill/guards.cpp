// The sliver guard and the rim fold guard.

#include "orvalinth_brep/fill_guards.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "orvalinth/numeric.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth_brep/meshdbg.hpp"

namespace orvalinth_brep::delaunay {

namespace {

constexpr double sliver_cell = 0.01;

// Samples along one rim chord when it is filed into the fold guard's cells: a chord is never
// longer than sqrt(3) times the extent, and a cell never smaller than 1/4096 of it.
constexpr std::uint64_t max_rim_chord_steps = 16384;
// Samples of all chords together: this many per chord, plus a floor for short rings.
constexpr std::uint64_t rim_samples_per_chord = 64;
constexpr std::uint64_t rim_samples_at_least = 65536;

// Cells stay within +-2^62 so that a neighbouring cell (+-1) never overflows; NaN gives cell 0.
std::int64_t cell_of(double x, double size) {
  constexpr double limit = 4611686018427387904.0;  // 2^62
  const double q = x / size;
  // Within the limits (every cell of a real piece) the floor is the truncation, less one below a
  // negative fraction: the same cell without the rounding call and the clamps.
  if (std::fabs(q) <= limit) {
    const auto t = static_cast<std::int64_t>(q);
    return static_cast<double>(t) > q ? t - 1 : t;
  }
  const double c = std::floor(q);
  return std::isnan(c) ? 0
                       : static_cast<std::int64_t>(orvalinth::inline_fmax(-limit, orvalinth::inline_fmin(limit, c)));
}

bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double squared_distance_to_segment(const Vec2& c, const Vec2& a, const Vec2& b) {
  const Vec2 d = b - a;
  const double dd = d.dot(d);
  const double t = dd > 0 ? std::clamp((c - a).dot(d) / dd, 0.0, 1.0) : 0.0;
  const Vec2 e = c - (a + d * t);
  return e.dot(e);
}

// Cells spanned from lo to hi inclusive, saturating.
std::uint64_t span_cells(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) return 0;
  const auto width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return orvalinth::sat_add<std::uint64_t>(width, 1);
}

}  // namespace

namespace {

// Cells spanned by the box of a..b at the given cell size, saturating.
std::uint64_t box_cells(const Vec2& a, const Vec2& b, double cell) {
  const std::int64_t x0 = cell_of(orvalinth::inline_fmin(a.x, b.x), cell),
                     x1 = cell_of(orvalinth::inline_fmax(a.x, b.x), cell);
  const std::int64_t y0 = cell_of(orvalinth::inline_fmin(a.y, b.y), cell),
                     y1 = cell_of(orvalinth::inline_fmax(a.y, b.y), cell);
  return orvalinth::sat_mul(span_cells(x0, x1), span_cells(y0, y1));
}

// The cell size for the segments: the coarsest size, 0.01, unless a finer one (halving down to
// 1/32 of it, every size well above the guard's reach of 1e-4) files the segments in at most
// eight cells each on average, a ring of many short segments crowding fewer segments per cell.
double sliver_cell_for(const std::vector<SliverGuard::Segment>& segments) {
  constexpr std::size_t few_segments = 256;
  if (segments.size() < few_segments) return sliver_cell;
  const std::uint64_t allowed = 8 * static_cast<std::uint64_t>(segments.size());
  for (double cell = sliver_cell / 32; cell < sliver_cell; cell *= 2) {
    std::uint64_t total = 0;
    for (const auto& s : segments) {
      total = orvalinth::sat_add(total, std::min(box_cells(s[0], s[1], cell), guard_cells_per_segment));
      if (total > allowed) break;
    }
    if (total <= allowed) return cell;
  }
  return sliver_cell;
}

}  // namespace

SliverGuard sliver_guard(const Patch& patch, const std::vector<std::vector<Vec2>>& rings,
                         const std::vector<double>& us, const std::vector<double>& vs, const Rect& rect) {
  return sliver_guard(rings, conditioning(patch, us, vs, rect), rect);
}

SliverGuard sliver_guard(const std::vector<std::vector<Vec2>>& rings, const Conditioning& c, const Rect& rect) {
  SliverGuard g;
  g.origin = {rect.u_lo, rect.v_lo};
  g.scale = {c.scale_u, c.scale_v};
  const auto conditioned = [&](const Vec2& p) {
    return Vec2{(p.x - g.origin.x) * g.scale.x, (p.y - g.origin.y) * g.scale.y};
  };
  std::vector<SliverGuard::Segment> segments;
  for (const auto& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Vec2 a = conditioned(ring[i]);
      const Vec2 b = conditioned(ring[(i + 1) % ring.size()]);
      if (finite(a) && finite(b)) segments.push_back({a, b});
    }
  }
  g.cell = sliver_cell_for(segments);
  for (const auto& [a, b] : segments) {
    if (box_cells(a, b, g.cell) > guard_cells_per_segment) {
      g.oversized.push_back({a, b});
      continue;
    }
    const auto index = static_cast<std::uint32_t>(g.segments.size());
    g.segments.push_back({a, b});
    const std::int64_t x0 = cell_of(orvalinth::inline_fmin(a.x, b.x), g.cell),
                       x1 = cell_of(orvalinth::inline_fmax(a.x, b.x), g.cell);
    const std::int64_t y0 = cell_of(orvalinth::inline_fmin(a.y, b.y), g.cell),
                       y1 = cell_of(orvalinth::inline_fmax(a.y, b.y), g.cell);
    for (std::int64_t x = x0; x <= x1; ++x)
      for (std::int64_t y = y0; y <= y1; ++y) g.cells.add({x, y}, index);
  }
  // Segments are filed in index order, so each cell's indices ascend.
  g.cells.seal_ascending(false);
  return g;
}

bool too_close(const SliverGuard& g, double u, double v) {
  const Vec2 c{(u - g.origin.x) * g.scale.x, (v - g.origin.y) * g.scale.y};
  if (!finite(c)) return false;
  for (const auto& s : g.oversized)
    if (squared_distance_to_segment(c, s[0], s[1]) < 1e-8) return true;
  const std::int64_t cx = cell_of(c.x, g.cell), cy = cell_of(c.y, g.cell);
  // Most stations lie far from every ring: no segment is filed about them.
  if (!g.cells.may_hold(cx - 1, cx + 1, cy - 1, cy + 1)) return false;
  // The three columns follow each other in the sorted cells.
  std::size_t at = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    bool close = false;
    at = g.cells.each_between_after(at, {cx + dx, cy - 1}, {cx + dx, cy + 1}, [&](std::uint32_t i) {
      const SliverGuard::Segment& s = g.segments[i];
      close = close || squared_distance_to_segment(c, s[0], s[1]) < 1e-8;
    });
    if (close) return true;
  }
  return false;
}

RimFoldGuard rim_fold_guard(const Patch& patch, const std::vector<Vec2>& uvs, const std::vector<Vec3>& points,
                            const std::vector<std::vector<std::uint32_t>>& rings, const Rect& rect, double reach) {
  RimFoldGuard g;
  g.patch = &patch;
  const std::size_t n = std::min(uvs.size(), points.size());
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  // At most one chord per ring point: sized once rather than grown (and copied) as it fills.
  std::size_t ring_points = 0;
  for (const auto& ring : rings) ring_points += ring.size();
  g.chords.reserve(ring_points);
  for (const auto& ring : rings)
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const std::uint32_t a = ring[k], b = ring[(k + 1) % ring.size()];
      if (a >= n || b >= n) continue;
      g.chords.push_back({uvs[a], uvs[b], points[a], points[b], (points[b] - points[a]).length()});
      // Both ends widen the box (for closed rings the far end is the next chord's start anyway),
      // so no chord is longer than the box and its registration stays bounded.
      for (const Vec3& p : {points[a], points[b]}) {
        lo = {orvalinth::inline_fmin(lo.x, p.x), orvalinth::inline_fmin(lo.y, p.y), orvalinth::inline_fmin(lo.z, p.z)};
        hi = {orvalinth::inline_fmax(hi.x, p.x), orvalinth::inline_fmax(hi.y, p.y), orvalinth::inline_fmax(hi.z, p.z)};
      }
    }
  const double extent =
      g.chords.empty() ? 0 : orvalinth::inline_fmax(orvalinth::inline_fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
  g.reach_half = reach * 0.5;
  g.active = g.reach_half > 0 && std::isfinite(g.reach_half) && std::isfinite(extent) && !g.chords.empty();
  g.cell = g.active ? orvalinth::inline_fmax(2 * g.reach_half, extent * 0x1p-12) : 1;
  // Samples of one chord at the cell size: at most about 2 x 4096 x sqrt(3), the cell being at
  // least 1/4096 of the extent. A chord whose length overflows (points near the largest doubles)
  // would ask for endless samples, so the count keeps to that bound whatever the numbers.
  const auto steps_of = [](const RimChord& c, double cell) {
    const double steps_real = std::ceil(c.length / (0.5 * cell));
    return std::clamp<std::uint64_t>(orvalinth::saturating_cast<std::uint64_t>(steps_real), 1, max_rim_chord_steps);
  };
  if (g.active) {
    // All chords together get samples in proportion to their number. Rings of a real face have
    // chords short against the cell (it is at least 1/4096 of the extent) and stay far below
    // that; a ring whose chords all run across the whole extent is one whose points were flung
    // apart (edges lying nowhere near a hostile surface), and filing it would take without end
    // or, with coarser cells, every query would meet every chord. Such a ring gets no guard.
    const std::uint64_t budget = orvalinth::sat_add<std::uint64_t>(
        orvalinth::sat_mul<std::uint64_t>(rim_samples_per_chord, g.chords.size()), rim_samples_at_least);
    std::uint64_t total = 0;
    for (const RimChord& c : g.chords) {
      total = orvalinth::sat_add(total, steps_of(c, g.cell));
      if (total > budget) break;
    }
    if (total > budget) {
      if (const auto face = meshdbg::current())
        meshdbg::line(*face, "rim fold guard: the ring's chords would be filed in more than " + std::to_string(budget) +
                                 " samples: no guard");
      g.active = false;
    }
  }
  if (g.active) {
    for (std::uint32_t i = 0; i < g.chords.size(); ++i) {
      const RimChord& c = g.chords[i];
      const Vec3 d = c.p1 - c.p0;
      const std::uint64_t steps = steps_of(c, g.cell);
      orvalinth::throw_if_cancelled();
      std::optional<std::array<std::int64_t, 3>> last;
      for (std::uint64_t s = 0; s <= steps; ++s) {
        const double f = static_cast<double>(s) / static_cast<double>(steps);
        const Vec3 q{d.x * f + c.p0.x, d.y * f + c.p0.y, d.z * f + c.p0.z};
        const std::array<std::int64_t, 3> key{cell_of(q.x, g.cell), cell_of(q.y, g.cell), cell_of(q.z, g.cell)};
        if (last && *last == key) continue;
        last = key;
        g.cells.add(key, i);
      }
    }
    // Chords are filed in index order, so each cell's chord indices ascend.
    g.cells.seal_ascending(true);
  }
  g.min_chord = extent * 1e-6;
  g.domain_size = orvalinth::inline_fmax(std::fabs(rect.u_hi - rect.u_lo) + std::fabs(rect.v_hi - rect.v_lo), 1e-12);
  return g;
}

bool folds_past(const RimFoldGuard& g, const RimChord& nearest, const Vec3& p, double u, double v) {
  const Vec2 uv{u, v};
  const Patch& s = *g.patch;
  const double h = g.domain_size * 1e-6;
  const Vec3 su = s.point(u + h, v) - s.point(u - h, v);
  const Vec3 sv = s.point(u, v + h) - s.point(u, v - h);
  const Vec2 duv = nearest.uv1 - nearest.uv0;
  const Vec3 dp = nearest.p1 - nearest.p0;
  const Vec3 predicted = (su * duv.x + sv * duv.y) * (0.5 / h);
  if ((predicted - dp).length() > 0.5 * nearest.length) return false;

  const double dd = duv.dot(duv);
  const double t = dd > 0 ? std::clamp((uv - nearest.uv0).dot(duv) / dd, 0.0, 1.0) : 0.0;
  const Vec2 f = nearest.uv0 + duv * t;
  const Vec3 fu = s.point(f.x + h, f.y) - s.point(f.x - h, f.y);
  const Vec3 fv = s.point(f.x, f.y + h) - s.point(f.x, f.y - h);
  const Vec3 n = su.cross(sv), nf = fu.cross(fv);
  const double nl = n.length(), nfl = nf.length();
  if (nfl <= 1e-30 || nl <= 1e-30) return false;
  if ((n / nl).dot(nf / nfl) < 0.9659258262890683) return false;

  const double side_uv = duv.x * (v - nearest.uv0.y) - duv.y * (u - nearest.uv0.x);
  const double side_3d = dp.cross(p - nearest.p0).dot(n);
  return side_uv * side_3d < 0;
}

bool refuses(const RimFoldGuard& g, const Vec3& p, double u, double v) {
  if (!g.active) return false;
  const Vec2 uv{u, v};
  const std::int64_t kx = cell_of(p.x, g.cell), ky = cell_of(p.y, g.cell), kz = cell_of(p.z, g.cell);
  // Most stations lie far from the rim: no chord is filed about them.
  if (!g.cells.may_hold(kx - 1, kx + 1, ky - 1, ky + 1)) return false;
  const RimChord* best = nullptr;
  double best_distance = 0;
  // The three cells along z of each (x, y) column follow each other in the sorted cells, and
  // the columns come in that order too: the three columns of one x are walked in one call.
  std::size_t at = 0;
  for (int dx = -1; dx <= 1; ++dx)
    at = g.cells.each_in_columns_after(
        at, {kx + dx, ky - 1, kz - 1}, {kx + dx, ky + 1, kz + 1}, [&](std::uint32_t i) {
          const RimChord& c = g.chords[i];
          if (c.length <= g.min_chord) return;
          const Vec3 d = c.p1 - c.p0;
          const double dd = d.dot(d);
          const double t = dd > 0 ? std::clamp((p - c.p0).dot(d) / dd, 0.0, 1.0) : 0.0;
          if (!((c.p0 + d * t - p).length() < g.reach_half)) return;
          const double pd = squared_distance_to_segment(uv, c.uv0, c.uv1);
          if (!best || pd < best_distance) {
            best = &c;
            best_distance = pd;
          }
        });
  if (!best || !folds_past(g, *best, p, u, v)) return false;
  if (const auto face = meshdbg::current())
    meshdbg::line(*face, "rim fold: station " + meshdbg::p2(uv) + " at " + meshdbg::p3(p) + " refused, past the chord " +
                             meshdbg::p3(best->p0) + " -- " + meshdbg::p3(best->p1) + " (" + meshdbg::p2(best->uv0) +
                             " -- " + meshdbg::p2(best->uv1) + " in the parameters)");
  return true;
}

}  // namespace orvalinth_brep::delaunay
