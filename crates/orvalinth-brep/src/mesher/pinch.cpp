// Pinch scans and ring cutting.
#include "orvalinth_brep/pinch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/meshdbg.hpp"

namespace orvalinth_brep::solid {

std::vector<double> pinched_within(std::span<const double> breaks, const IsolineFn& f, unsigned depth, double lo,
                                   double hi, double across_a, double across_b, double size) {
  // Adapts a one-point function to the many-point form, so both overloads share one scan.
  const IsolinePointsFn points = [&](double t, std::span<const double> s, std::span<Vec3> out) {
    for (std::size_t k = 0; k < s.size(); ++k) out[k] = f(t, s[k]);
  };
  return pinched_within(breaks, points, depth, lo, hi, across_a, across_b, size);
}

// Looks for parameters in (lo, hi) where the isoline running across shrinks to a point. It
// measures widths at coarse stations, refines each clear dip, then rescans both sides of each
// pinch found.
std::vector<double> pinched_within(std::span<const double> breaks, const IsolinePointsFn& f, unsigned depth,
                                   double lo, double hi, double across_a, double across_b, double size) {
  const double c_lo = orvalinth::inline_fmin(across_a, across_b), c_hi = orvalinth::inline_fmax(across_a, across_b);
  // Written as negations so that NaN bounds also end here.
  if (!(hi - lo > 0) || !(c_hi > c_lo)) return {};
  std::vector<double> raw;
  raw.reserve(17 + breaks.size());
  // Seventeen even stations, ends included; the breaks strictly inside are added because a pinch
  // may sit on one, between even stations.
  for (int i = 0; i <= 16; ++i) raw.push_back(lo + (i * (hi - lo)) * 0.0625);
  for (double b : breaks)
    if (lo < b && b < hi) raw.push_back(b);
  std::sort(raw.begin(), raw.end(), orvalinth::total_less);
  std::vector<double> t;
  t.reserve(raw.size());
  // Drops a break that falls on an even station. Two equal neighbours would otherwise leave a
  // bracket of no width.
  for (double x : raw)
    if (t.empty() || std::fabs(x - t.back()) > 1e-9 * (hi - lo)) t.push_back(x);
  // The seven stations across, the first one the line's reference point.
  std::array<double, 7> across;
  across[0] = c_lo;
  for (int k = 1; k <= 6; ++k) across[static_cast<std::size_t>(k)] = c_lo + ((c_hi - c_lo) * k) / 6;
  std::array<Vec3, 7> line;
  const auto width = [&](double at) {
    f(at, across, line);
    double w = 0;
    // Width is the greatest distance from the first station, not from end to end: a closed isoline
    // has coinciding ends yet is not collapsed.
    for (std::size_t k = 1; k <= 6; ++k) w = orvalinth::inline_fmax(w, (line[k] - line[0]).length());
    return w;
  };
  std::vector<double> w(t.size());
  double widest = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    w[i] = width(t[i]);
    widest = orvalinth::inline_fmax(widest, w[i]);
  }
  const double threshold = 1e-9 * size;
  if (const auto face = meshdbg::current())
    meshdbg::line(*face, "pinch scan along " + orvalinth::fixed(lo, 6) + ".." + orvalinth::fixed(hi, 6) +
                             ": widest isoline " + orvalinth::sci(widest) + ", collapse under " +
                             orvalinth::sci(threshold));
  // If each isoline is collapsed already, none stands out as a pinch.
  if (std::none_of(w.begin(), w.end(), [&](double x) { return x > threshold; })) return {};
  const double eps = 1e-6 * (hi - lo);
  std::vector<double> found, deeper;
  for (std::size_t g = 1; g + 1 < t.size(); ++g) {
    // A candidate is no wider than either neighbour and at most half the wider one. Widths 4, 1, 3
    // qualify; 4, 3, 4 do not, since 6 exceeds 4.
    if (!(w[g] <= w[g - 1] && w[g] <= w[g + 1] && 2 * w[g] <= orvalinth::inline_fmax(w[g - 1], w[g + 1]))) continue;
    double x, wx;
    if (w[g] <= threshold) {
      x = t[g];
      wx = w[g];
    } else {
      // Golden-section search with a < c < d < b: each step keeps 0.618 of the bracket and reuses
      // one width, so it costs a single new isoline. Sixty steps shrink the bracket to about 3e-13
      // of its start.
      constexpr double ratio = 0.618033988749895;
      double a = t[g - 1], b = t[g + 1];
      double c = b - ratio * (b - a), d = a + ratio * (b - a);
      double wc = width(c), wd = width(d);
      for (int step = 0; step < 60; ++step) {
        if (wc < wd) {
          b = d;
          d = c;
          wd = wc;
          c = b - ratio * (b - a);
          wc = width(c);
        } else {
          a = c;
          c = d;
          wc = wd;
          d = a + ratio * (b - a);
          wd = width(d);
        }
      }
      if (wc < wd) {
        x = c;
        wx = wc;
      } else {
        x = d;
        wx = wd;
      }
    }
    // Dips that never collapse are dropped, and so are collapses at the ends. In a rescan one end
    // is the pinch just found, which must not be reported again.
    if (!(wx <= threshold && lo + eps < x && x < hi - eps)) continue;
    // Neighbouring stations can converge on the same pinch.
    if (!found.empty() && !(std::fabs(x - found.back()) > eps)) continue;
    found.push_back(x);
    // Rescanning each side with fresh stations can separate pinches that one coarse interval hid.
    // Scans at depth 4 go no deeper.
    if (depth <= 3) {
      for (double y : pinched_within(breaks, f, depth + 1, t[g - 1], x, across_a, across_b, size)) deeper.push_back(y);
      for (double y : pinched_within(breaks, f, depth + 1, x, t[g + 1], across_a, across_b, size)) deeper.push_back(y);
    }
  }
  // Nested finds follow the direct ones, so the result is not in ascending order; cut_rings sorts
  // its own copy.
  found.insert(found.end(), deeper.begin(), deeper.end());
  return found;
}

// Clips a ring against the line at c and keeps one side, points on the line included. Ring points
// keep their given 3D positions; the patch is evaluated only for crossings and for points without
// one.
ClippedRing clip_ring(const trimmed::Patch& patch, std::span<const Vec2> uv, std::span<const Vec3> xyz, double c,
                      bool along_v, bool keep_above) {
  ClippedRing out;
  const auto coordinate = [&](const Vec2& p) { return along_v ? p.y : p.x; };
  const auto inside = [&](const Vec2& p) {
    const double x = coordinate(p);
    return keep_above ? x >= c : x <= c;
  };
  const auto emit = [&](const Vec2& p, const Vec3& q) {
    // A ring point exactly on the line is emitted both as an inside point and as a crossing; the
    // repeat is dropped here.
    if (!out.uv.empty() && out.uv.back().x == p.x && out.uv.back().y == p.y) return;
    out.uv.push_back(p);
    out.xyz.push_back(q);
  };
  const std::size_t n = uv.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& p = uv[i];
    const Vec2& q = uv[(i + 1) % n];
    const bool in_p = inside(p), in_q = inside(q);
    if (in_p) emit(p, i < xyz.size() ? xyz[i] : patch.point(p.x, p.y));
    if (in_p != in_q) {
      const double m = coordinate(p), g = coordinate(q);
      // Share of the way from p to q: coordinates 2 and 6 with c = 3 give -1 / (-1 - 3) = 0.25.
      // The ends lie on different sides, so they differ and the divisor is not zero.
      const double w = (m - c) / ((m - c) - (g - c));
      // The cut coordinate is c itself, not an interpolated value, so pieces on both sides meet on
      // exactly the same line.
      const Vec2 x = along_v ? Vec2{p.x + (q.x - p.x) * w, c} : Vec2{c, p.y + (q.y - p.y) * w};
      emit(x, patch.point(x.x, x.y));
    }
  }
  if (out.uv.size() >= 2 && out.uv.front().x == out.uv.back().x && out.uv.front().y == out.uv.back().y) {
    out.uv.pop_back();
    out.xyz.pop_back();
  }
  return out;
}

std::optional<std::vector<FaceRings>> cut_rings(const trimmed::Patch& patch, const FaceRings& rings, bool along_v,
                                                std::span<const double> cuts) {
  const auto coordinate = [&](const Vec2& p) { return along_v ? p.y : p.x; };
  double lo = INFINITY, hi = -INFINITY;
  for (const Vec2& p : rings.outer) {
    lo = orvalinth::inline_fmin(lo, coordinate(p));
    hi = orvalinth::inline_fmax(hi, coordinate(p));
  }
  const double eps = 1e-9 * std::fabs(hi - lo);
  std::vector<double> sorted(cuts.begin(), cuts.end());
  std::sort(sorted.begin(), sorted.end(), orvalinth::total_less);
  // All cuts are checked before any clipping, so the answer is either a full set of pieces or
  // nullopt.
  for (double c : sorted) {
    std::vector<bool> sides;
    for (const Vec2& p : rings.outer) {
      const double d = coordinate(p) - c;
      // Points on the cut take no side, so merely touching the line does not count as crossing it.
      if (std::fabs(d) <= eps) continue;
      sides.push_back(d > 0);
    }
    if (sides.empty()) return std::nullopt;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < sides.size(); ++i) changes += sides[i] != sides[(i + 1) % sides.size()];
    // Two changes around the ring mean one part on each side. None means the cut misses the ring;
    // four or more would leave several parts on a side, which a single clipped ring cannot
    // represent.
    if (changes != 2) return std::nullopt;
    for (const auto& hole : rings.holes) {
      bool above = false, below = false;
      for (const Vec2& p : hole) {
        const double d = coordinate(p) - c;
        above = above || d > eps;
        below = below || d < -eps;
      }
      if (above && below) return std::nullopt;
    }
  }
  std::vector<FaceRings> pieces;
  const std::size_t bands = sorted.size() + 1;
  const std::size_t holes = std::min(rings.holes.size(), rings.holes_points.size());
  // Cuts at 2 and 5 make three bands: up to 2, from 2 to 5, and from 5 on.
  for (std::size_t k = 0; k < bands; ++k) {
    const std::optional<double> lower = k > 0 ? std::optional<double>(sorted[k - 1]) : std::nullopt;
    const std::optional<double> upper = k < sorted.size() ? std::optional<double>(sorted[k]) : std::nullopt;
    ClippedRing outer{rings.outer, rings.outer_points};
    if (lower) outer = clip_ring(patch, outer.uv, outer.xyz, *lower, along_v, true);
    if (upper) outer = clip_ring(patch, outer.uv, outer.xyz, *upper, along_v, false);
    if (outer.uv.size() < 3) continue;
    FaceRings piece{std::move(outer.uv), std::move(outer.xyz), {}, {}};
    for (std::size_t h = 0; h < holes; ++h) {
      const bool has_lower = k > 0, has_upper = k < sorted.size();
      // The slack lets a hole that touches a cut, or passes it by rounding, stay in its band. The
      // zeros are placeholders that the flags keep from being read.
      const double lower_bound = has_lower ? sorted[k - 1] - eps : 0, upper_bound = has_upper ? sorted[k] + eps : 0;
      const bool within = std::all_of(rings.holes[h].begin(), rings.holes[h].end(), [&](const Vec2& p) {
        const double x = coordinate(p);
        return (!has_lower || x >= lower_bound) && (!has_upper || x <= upper_bound);
      });
      if (!within) continue;
      piece.holes.push_back(rings.holes[h]);
      piece.holes_points.push_back(rings.holes_points[h]);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::solid {

namespace {

// Shoelace sum, positive for a counter-clockwise ring: the unit square gives 1, or -1 when
// reversed.
double signed_area(std::span<const Vec2> r) {
  double s = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Vec2 &p = r[i], &q = r[(i + 1) % r.size()];
    s += p.x * q.y - q.x * p.y;
  }
  return 0.5 * s;
}

bool contains(std::span<const Vec2> ring, const Vec2& p) {
  bool in = false;
  const std::size_t n = ring.size();
  for (std::size_t k = 0, prev = n - 1; k < n; prev = k++) {
    const Vec2 &a = ring[k], &b = ring[prev];
    // Even-odd count of edges to the right of p. The two strict tests differ only when the edge's
    // ends have different y, so the division is never by zero, and a vertex shared by two edges is
    // not counted twice.
    if ((p.y < a.y) != (p.y < b.y) && p.x < (b.x - a.x) * ((p.y - a.y) / (b.y - a.y)) + a.x) in = !in;
  }
  return in;
}

struct Ring {
  std::vector<Vec2> uv;
  std::vector<Vec3> xyz;
};

// Positions a, a + 1, ... (wrapping) up to but not including b.
Ring sub_ring(const Ring& r, std::size_t a, std::size_t b) {
  Ring out;
  const std::size_t n = r.uv.size();
  for (std::size_t k = a; k != b; k = (k + 1) % n) {
    out.uv.push_back(r.uv[k]);
    out.xyz.push_back(r.xyz[k]);
  }
  return out;
}

}  // namespace

// Extents along the points' own main axes, smaller first, so a thin slanted strip still shows its
// thickness: (0,0), (1,1), (2,2) give 0 and about 2.83.
std::pair<double, double> principal_extents(std::span<const Vec2> points) {
  if (points.size() < 2) return {0, 0};
  Vec2 c{0, 0};
  for (const Vec2& p : points) c = c + p;
  c = c * (1.0 / static_cast<double>(points.size()));
  double sxx = 0, sxy = 0, syy = 0;
  for (const Vec2& p : points) {
    const Vec2 d = p - c;
    sxx += d.x * d.x;
    sxy += d.x * d.y;
    syy += d.y * d.y;
  }
  Vec2 e;
  if (sxy != 0 && !std::isnan(sxy)) {
    const double h = (sxx - syy) / 2;
    // The eigenvector of the scatter matrix for its larger eigenvalue. It would vanish or be
    // ambiguous when sxy is 0, where the coordinate axes serve instead.
    e = {(sxx + syy) / 2 + std::sqrt(h * h + sxy * sxy) - syy, sxy};
  } else {
    e = sxx < syy ? Vec2{0, 1} : Vec2{1, 0};
  }
  const double len2 = e.x * e.x + e.y * e.y, len = std::sqrt(len2);
  if (!std::isfinite(len) || !(len2 > 0)) return {0, 0};
  e = e * (1.0 / len);
  double a_lo = INFINITY, a_hi = -INFINITY, b_lo = INFINITY, b_hi = -INFINITY;
  for (const Vec2& p : points) {
    const Vec2 d = p - c;
    const double along = e.x * d.x + e.y * d.y, across = e.x * d.y - e.y * d.x;
    a_lo = orvalinth::inline_fmin(a_lo, along);
    a_hi = orvalinth::inline_fmax(a_hi, along);
    b_lo = orvalinth::inline_fmin(b_lo, across);
    b_hi = orvalinth::inline_fmax(b_hi, across);
  }
  const double x = a_hi - a_lo, y = b_hi - b_lo;
  return {orvalinth::inline_fmin(x, y), orvalinth::inline_fmax(x, y)};
}

// Cuts a ring wherever it runs along the same welded edge in both directions, then sorts the
// resulting rings into pieces and holes.
std::vector<FaceRings> split_at_touches(FaceRings piece, const Wrap& wrap, const PointKeys& welded) {
  const double a0 = signed_area(piece.outer);
  const double hu = 0.5 * wrap.period_u, hv = 0.5 * wrap.period_v;
  std::vector<Ring> stack{{std::move(piece.outer), std::move(piece.outer_points)}};
  std::vector<Ring> finished;
  while (!stack.empty()) {
    Ring r = std::move(stack.back());
    stack.pop_back();
    const std::size_t n = r.uv.size();
    if (r.xyz.size() != n || n <= 5 || welded.empty()) {
      finished.push_back(std::move(r));
      continue;
    }
    struct DirectedHash {
      PointKeyHash mix;
      std::size_t operator()(const std::pair<PointKey, PointKey>& k) const noexcept {
        // A plain xor would give an edge and its reverse the same hash, and both directions are
        // stored and looked up here.
        return mix(k.first) ^ (mix(k.second) * 0x9e3779b97f4a7c15ULL);
      }
    };
    std::unordered_map<std::pair<PointKey, PointKey>, std::size_t, DirectedHash> at;
    for (std::size_t i = 0; i < n; ++i) at[{point_key(r.xyz[i]), point_key(r.xyz[(i + 1) % n])}] = i;
    std::optional<std::pair<std::size_t, std::size_t>> touch;
    for (std::size_t i = 0; i < n && !touch; ++i) {
      const std::size_t i1 = (i + 1) % n;
      const PointKey ka = point_key(r.xyz[i]), kb = point_key(r.xyz[i1]);
      if (ka == kb || !welded.contains(ka) || !welded.contains(kb)) continue;
      const auto back = at.find({kb, ka});
      if (back == at.end()) continue;
      const std::size_t j = back->second, j1 = (j + 1) % n;
      // Both parts must keep at least three points, or there would be no ring left on one side.
      if ((n + j - i1) % n < 3 || (i + n - j1) % n < 3) continue;
      // On a wrapping surface the two sides of a seam share 3D points but lie a full period apart.
      // Only matches closer than half a period are real touches.
      if (wrap.wrap_u && !(std::fabs(r.uv[i].x - r.uv[j1].x) < hu)) continue;
      if (wrap.wrap_v && !(std::fabs(r.uv[i].y - r.uv[j1].y) < hv)) continue;
      if (wrap.wrap_u && !(std::fabs(r.uv[i1].x - r.uv[j].x) < hu)) continue;
      if (wrap.wrap_v && !(std::fabs(r.uv[i1].y - r.uv[j].y) < hv)) continue;
      touch = {i, j};
    }
    if (!touch) {
      finished.push_back(std::move(r));
      continue;
    }
    const auto [i, j] = *touch;
    // Point j coincides with i + 1 and j + 1 with i, so each part leaves out its closing
    // duplicate. With n = 10, i = 2, j = 7 the parts are 3 to 6 and 8, 9, 0, 1. Two points go with
    // each cut, so the loop ends.
    Ring first = sub_ring(r, (i + 1) % n, j), second = sub_ring(r, (j + 1) % n, i);
    stack.push_back(std::move(first));
    stack.push_back(std::move(second));
  }
  if (finished.size() == 1) {
    piece.outer = std::move(finished[0].uv);
    piece.outer_points = std::move(finished[0].xyz);
    return {std::move(piece)};
  }
  std::vector<FaceRings> pieces;
  std::vector<Ring> holes;
  for (Ring& r : finished) {
    const auto [thick, length] = principal_extents(r.uv);
    // A sliver's area sign is mostly rounding, so it stays a piece whichever way it turns. Other
    // rings turning against the original outline are holes.
    if (thick < 1e-6 * orvalinth::inline_fmax(length, 1e-300) || signed_area(r.uv) * a0 >= 0)
      pieces.push_back({std::move(r.uv), std::move(r.xyz), {}, {}});
    else
      holes.push_back(std::move(r));
  }
  if (pieces.empty()) return {};
  const std::size_t own = std::min(piece.holes.size(), piece.holes_points.size());
  for (std::size_t h = 0; h < own; ++h) holes.push_back({std::move(piece.holes[h]), std::move(piece.holes_points[h])});
  for (Ring& hole : holes) {
    std::optional<std::size_t> home;
    // The first piece containing any one of the hole's points takes it.
    for (std::size_t k = 0; k < pieces.size() && !home; ++k)
      for (const Vec2& p : hole.uv)
        if (contains(pieces[k].outer, p)) {
          home = k;
          break;
        }
    if (!home) {
      double largest = -1;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        const double a = std::fabs(signed_area(pieces[k].outer));
        // Without a containing piece the hole goes to the largest one, the later of equals.
        // Starting from -1 lets even a piece of zero area qualify.
        if (a >= largest) {
          largest = a;
          home = k;
        }
      }
    }
    // Pieces whose areas are all not a number (parameters that are not finite) leave the hole
    // without a home by either test: it goes with the first piece.
    if (!home) home = 0;
    pieces[*home].holes.push_back(std::move(hole.uv));
    pieces[*home].holes_points.push_back(std::move(hole.xyz));
  }
  return pieces;
}

}  // namespace orvalinth_brep::solid
