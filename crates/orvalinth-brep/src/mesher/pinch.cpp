// Pinch scans and ring cutting.
#include "orvalinth_brep/pinch.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/meshdbg.hpp"

namespace orvalinth_brep::solid {

std::vector<double> pinched_within(std::span<const double> breaks, const IsolineFn& f, unsigned depth, double lo,
                                   double hi, double across_a, double across_b, double size) {
  const double c_lo = std::fmin(across_a, across_b), c_hi = std::fmax(across_a, across_b);
  if (!(hi - lo > 0) || !(c_hi > c_lo)) return {};
  std::vector<double> raw;
  for (int i = 0; i <= 16; ++i) raw.push_back(lo + (i * (hi - lo)) * 0.0625);
  for (double b : breaks)
    if (lo < b && b < hi) raw.push_back(b);
  std::sort(raw.begin(), raw.end(), orvalinth::total_less);
  std::vector<double> t;
  for (double x : raw)
    if (t.empty() || std::fabs(x - t.back()) > 1e-9 * (hi - lo)) t.push_back(x);
  const auto width = [&](double at) {
    const Vec3 first = f(at, c_lo);
    double w = 0;
    for (int k = 1; k <= 6; ++k) w = std::fmax(w, (f(at, c_lo + ((c_hi - c_lo) * k) / 6) - first).length());
    return w;
  };
  std::vector<double> w(t.size());
  double widest = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    w[i] = width(t[i]);
    widest = std::fmax(widest, w[i]);
  }
  const double threshold = 1e-9 * size;
  if (const auto face = meshdbg::current())
    meshdbg::line(*face, "pinch scan along " + orvalinth::fixed(lo, 6) + ".." + orvalinth::fixed(hi, 6) +
                             ": widest isoline " + orvalinth::sci(widest) + ", collapse under " +
                             orvalinth::sci(threshold));
  if (std::none_of(w.begin(), w.end(), [&](double x) { return x > threshold; })) return {};
  const double eps = 1e-6 * (hi - lo);
  std::vector<double> found, deeper;
  for (std::size_t g = 1; g + 1 < t.size(); ++g) {
    if (!(w[g] <= w[g - 1] && w[g] <= w[g + 1] && 2 * w[g] <= std::fmax(w[g - 1], w[g + 1]))) continue;
    double x, wx;
    if (w[g] <= threshold) {
      x = t[g];
      wx = w[g];
    } else {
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
    if (!(wx <= threshold && lo + eps < x && x < hi - eps)) continue;
    if (!found.empty() && !(std::fabs(x - found.back()) > eps)) continue;
    found.push_back(x);
    if (depth <= 3) {
      for (double y : pinched_within(breaks, f, depth + 1, t[g - 1], x, across_a, across_b, size)) deeper.push_back(y);
      for (double y : pinched_within(breaks, f, depth + 1, x, t[g + 1], across_a, across_b, size)) deeper.push_back(y);
    }
  }
  found.insert(found.end(), deeper.begin(), deeper.end());
  return found;
}

ClippedRing clip_ring(const trimmed::Patch& patch, std::span<const Vec2> uv, std::span<const Vec3> xyz, double c,
                      bool along_v, bool keep_above) {
  ClippedRing out;
  const auto coordinate = [&](const Vec2& p) { return along_v ? p.y : p.x; };
  const auto inside = [&](const Vec2& p) {
    const double x = coordinate(p);
    return keep_above ? x >= c : x <= c;
  };
  const auto emit = [&](const Vec2& p, const Vec3& q) {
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
      const double w = (m - c) / ((m - c) - (g - c));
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
    lo = std::fmin(lo, coordinate(p));
    hi = std::fmax(hi, coordinate(p));
  }
  const double eps = 1e-9 * std::fabs(hi - lo);
  std::vector<double> sorted(cuts.begin(), cuts.end());
  std::sort(sorted.begin(), sorted.end(), orvalinth::total_less);
  for (double c : sorted) {
    std::vector<bool> sides;
    for (const Vec2& p : rings.outer) {
      const double d = coordinate(p) - c;
      if (std::fabs(d) <= eps) continue;
      sides.push_back(d > 0);
    }
    if (sides.empty()) return std::nullopt;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < sides.size(); ++i) changes += sides[i] != sides[(i + 1) % sides.size()];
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
