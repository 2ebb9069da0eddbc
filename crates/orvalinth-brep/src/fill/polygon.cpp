// Ear clipping of plane polygons with holes.
//
// The ear search keeps, for every ring position, whether its corner is convex and how many ring
// entries lie in its triangle (its blockers). A clip or a forced cut removes one entry: the
// corners that entry blocked lose one blocker, and only the two corners next to the removed one
// change their triangle and are tested again. The result is the same as scanning the whole ring
// from its start after every cut, but each cut costs linear instead of quadratic time.

#include "orvalinth_brep/fill_polygon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

namespace orvalinth_brep::polygon {

namespace {

// Twice the signed area of the triangle: positive when a, b, c turn counter-clockwise, zero when
// collinear. (0,0), (1,0), (0,1) gives 1.
double orient(const Vec2& a, const Vec2& b, const Vec2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Closed triangle test: points on an edge or at a corner count as inside.
bool in_triangle(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& v) {
  const double d1 = orient(a, b, v);
  const double d2 = orient(b, c, v);
  const double d3 = orient(c, a, v);
  // Only mixed signs put v outside, so the test works for either winding; a zero or NaN term never
  // rejects a point.
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

double shoelace(const std::vector<Vec2>& points, const std::vector<std::uint32_t>& ring) {
  double s = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = points[ring[i]];
    const Vec2& b = points[ring[(i + 1) % ring.size()]];
    s += a.x * b.y - a.y * b.x;
  }
  return s;
}

double largest_x(const std::vector<Vec2>& points, const std::vector<std::uint32_t>& ring) {
  // NaN never wins the comparison, so an empty or all-NaN ring yields minus infinity and the sort
  // key in eliminate_holes is never NaN.
  double best = -std::numeric_limits<double>::infinity();
  for (std::uint32_t i : ring)
    if (points[i].x > best) best = points[i].x;
  return best;
}

// Bridges `hole` into `outer`; returns false (and leaves `outer` alone) when no ray reaches the
// outer ring.
bool bridge(const std::vector<Vec2>& points, std::vector<std::uint32_t>& outer, const std::vector<std::uint32_t>& hole) {
  // Bridge start: greatest by x, then by y; the latest among equals.
  std::size_t s = 0;
  for (std::size_t i = 1; i < hole.size(); ++i) {
    const Vec2& p = points[hole[i]];
    const Vec2& b = points[hole[s]];
    // Comparisons with NaN are false, so without this test a NaN start could keep its place
    // however good the later points are.
    const bool best_unusable = std::isnan(b.x) || std::isnan(b.y);
    if (p.x > b.x || (p.x == b.x && p.y >= b.y) || (best_unusable && !std::isnan(p.x) && !std::isnan(p.y))) s = i;
  }
  const Vec2 m = points[hole[s]];

  const std::size_t n = outer.size();
  double best_x = std::numeric_limits<double>::infinity();
  std::optional<std::size_t> taken;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec2& a = points[outer[k]];
    const Vec2& b = points[outer[(k + 1) % n]];
    // The ray runs from m towards growing x. An end exactly at m.y counts as not above, so with
    // m.y = 1 an edge from 0 to 1 is skipped and one from 1 to 2 is taken, never both. Horizontal
    // edges drop out too, which keeps the divisor below nonzero.
    if ((m.y < a.y) == (m.y < b.y)) continue;
    const double x = a.x + (b.x - a.x) * ((m.y - a.y) / (b.y - a.y));
    if (m.x <= x && x < best_x) {
      best_x = x;
      taken = k;
    }
  }
  if (!taken) return false;

  const std::size_t k = *taken;
  // The right-hand end of the hit edge is the first candidate for the bridge. A ring vertex inside
  // the triangle m, i_point, z could lie across that bridge, so the loop below prefers the one at
  // the smallest angle to the ray.
  std::size_t end = points[outer[k]].x > points[outer[(k + 1) % n]].x ? k : (k + 1) % n;
  const Vec2 i_point{best_x, m.y};
  const Vec2 z = points[outer[end]];
  double best_tangent = std::numeric_limits<double>::infinity();
  for (std::size_t l = 0; l < n; ++l) {
    if (l == end) continue;
    const Vec2& v = points[outer[l]];
    if (v.x < m.x) continue;
    if (!in_triangle(m, i_point, z, v)) continue;
    const double tangent = std::fabs(v.y - m.y) / std::max(v.x - m.x, 1e-30);
    if (tangent < best_tangent) {
      best_tangent = tangent;
      end = l;
    }
  }

  // Both bridge ends appear twice, so the ring walks to the hole, around it and back. Outer 0 1 2
  // 3 with end = 1 and hole 4 5 6 with s = 2 give 0 1 6 4 5 6 1 2 3.
  std::vector<std::uint32_t> merged;
  merged.reserve(n + hole.size() + 2);
  merged.insert(merged.end(), outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>(end) + 1);
  for (std::size_t j = 0; j < hole.size(); ++j) merged.push_back(hole[(s + j) % hole.size()]);
  merged.push_back(hole[s]);
  merged.insert(merged.end(), outer.begin() + static_cast<std::ptrdiff_t>(end), outer.end());
  outer = std::move(merged);
  return true;
}

// The ear search over one merged ring.
class EarClipper {
 public:
  // state_ takes its size from ring_, so ring_ must stay declared before it.
  EarClipper(const std::vector<Vec2>& points, std::vector<std::uint32_t> ring)
      : points_(points), ring_(std::move(ring)), state_(ring_.size()) {}

  // Each pass removes one entry, so the loop ends, with at most n - 2 triples from n entries. The
  // unit square 0 1 2 3 gives {3, 0, 1} first and then the remaining {1, 2, 3}.
  std::vector<Triple> run() {
    std::vector<Triple> out;
    if (ring_.size() < 3) return out;
    while (ring_.size() > 3) {
      std::optional<std::size_t> ear;
      for (std::size_t p = 0; p < ring_.size(); ++p) {
        if (is_ear(p)) {
          ear = p;
          break;
        }
      }
      if (ear) {
        out.push_back(corner(*ear));
        remove(*ear);
        continue;
      }
      // Forced cut: the largest corner area, the last among equals.
      std::size_t cut = 0;
      // NaN areas fail the comparison; if all are NaN, position 0 is cut.
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t p = 0; p < ring_.size(); ++p) {
        const double a = area_at(points_, ring_, p);
        if (a >= best) {
          best = a;
          cut = p;
        }
      }
      const Triple t = corner(cut);
      // Bridging repeats indices in the ring, so a corner can name one point twice; it is cut
      // without output.
      if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) out.push_back(t);
      remove(cut);
    }
    out.push_back({ring_[0], ring_[1], ring_[2]});
    return out;
  }

 private:
  struct State {
    bool known = false;
    bool convex = false;
    std::size_t blockers = 0;
  };

  Triple corner(std::size_t p) const {
    const std::size_t n = ring_.size();
    return {ring_[(p + n - 1) % n], ring_[p], ring_[(p + 1) % n]};
  }

  bool blocks(const Triple& t, std::uint32_t entry) const {
    // Compared by index: the second ring entry of a bridge point does not block its own triangle,
    // but a different point at the same position does.
    if (entry == t[0] || entry == t[1] || entry == t[2]) return false;
    return in_triangle(points_[t[0]], points_[t[1]], points_[t[2]], points_[entry]);
  }

  // A corner is tested on first demand and its answer kept until remove() clears known. Blockers
  // are counted for convex corners only.
  bool is_ear(std::size_t p) {
    State& s = state_[p];
    if (!s.known) {
      const Triple t = corner(p);
      s.known = true;
      s.convex = orient(points_[t[0]], points_[t[1]], points_[t[2]]) > 0;
      s.blockers = 0;
      if (s.convex)
        for (std::uint32_t entry : ring_)
          if (blocks(t, entry)) ++s.blockers;
    }
    return s.convex && s.blockers == 0;
  }

  void remove(std::size_t p) {
    const std::uint32_t gone = ring_[p];
    ring_.erase(ring_.begin() + static_cast<std::ptrdiff_t>(p));
    state_.erase(state_.begin() + static_cast<std::ptrdiff_t>(p));
    const std::size_t n = ring_.size();
    // The neighbours are marked unknown before the loop, because their triangles have changed and
    // their old counts must not be adjusted. p % n covers removal of the last entry, whose
    // successor is position 0.
    state_[(p + n - 1) % n].known = false;
    state_[p % n].known = false;
    for (std::size_t q = 0; q < n; ++q) {
      State& s = state_[q];
      if (s.known && s.convex && s.blockers > 0 && blocks(corner(q), gone)) --s.blockers;
    }
  }

  const std::vector<Vec2>& points_;
  std::vector<std::uint32_t> ring_;
  std::vector<State> state_;
};

}  // namespace

// The ring must not be empty, since n is a divisor; adding n first keeps the unsigned index from
// wrapping at i = 0.
double area_at(const std::vector<Vec2>& points, const std::vector<std::uint32_t>& ring, std::size_t i) {
  const std::size_t n = ring.size();
  const Vec2& prev = points[ring[(n + i - 1) % n]];
  const Vec2& cur = points[ring[i % n]];
  const Vec2& next = points[ring[(i + 1) % n]];
  return (cur - prev).cross(next - prev);
}

// Result indices number the outer points first, then those of the kept holes in input order; a
// hole with under three points takes no numbers. Too few outer points, or a total beyond 32 bits,
// gives an empty result.
std::vector<Triple> triangulate(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes) {
  if (outer.size() < 3) return {};
  std::size_t total = outer.size();
  for (const auto& h : holes)
    if (h.size() >= 3) total += h.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) return {};

  std::vector<Vec2> points;
  points.reserve(total);
  points.insert(points.end(), outer.begin(), outer.end());
  std::vector<std::uint32_t> ring(outer.size());
  for (std::size_t i = 0; i < outer.size(); ++i) ring[i] = static_cast<std::uint32_t>(i);
  std::vector<std::vector<std::uint32_t>> hole_rings;
  for (const auto& h : holes) {
    if (h.size() < 3) continue;
    std::vector<std::uint32_t> r(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) r[i] = static_cast<std::uint32_t>(points.size() + i);
    points.insert(points.end(), h.begin(), h.end());
    hole_rings.push_back(std::move(r));
  }

  // The ear test takes a left turn as convex, so the outer ring must run counter-clockwise and the
  // holes clockwise. Only index lists are reversed; the indices still follow the input order.
  if (shoelace(points, ring) < 0) std::reverse(ring.begin(), ring.end());
  for (auto& r : hole_rings)
    if (shoelace(points, r) > 0) std::reverse(r.begin(), r.end());

  return clip_ears(points, eliminate_holes(points, std::move(ring), hole_rings));
}

std::vector<std::uint32_t> eliminate_holes(const std::vector<Vec2>& points, std::vector<std::uint32_t> outer,
                                           const std::vector<std::vector<std::uint32_t>>& holes) {
  std::vector<double> key(holes.size());
  std::vector<std::size_t> order(holes.size());
  for (std::size_t i = 0; i < holes.size(); ++i) {
    key[i] = largest_x(points, holes[i]);
    order[i] = i;
  }
  // Rightmost holes go first, so the ray of a hole further left can land on one already merged. A
  // hole whose ray hits nothing is left out of the ring.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] > key[b]; });
  for (std::size_t i : order)
    if (!holes[i].empty() && !outer.empty()) bridge(points, outer, holes[i]);
  return outer;
}

std::vector<Triple> clip_ears(const std::vector<Vec2>& points, std::vector<std::uint32_t> ring) {
  return EarClipper(points, std::move(ring)).run();
}

}  // namespace orvalinth_brep::polygon
