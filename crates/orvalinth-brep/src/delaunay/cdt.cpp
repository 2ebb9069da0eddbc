#include "orvalinth_brep/delaunay/cdt.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <numeric>

#include "orvalinth/fault.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth_brep/delaunay/predicates.hpp"

namespace orvalinth_brep::delaunay {
namespace {

bool accepted_coordinate(double c) {
  if (c == 0.0) return true;
  const double m = std::fabs(c);  // NaN fails both comparisons
  return m >= 0x1p-142 && m <= 0x1p201;
}

bool lexicographic_less(const Vec2& a, const Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// For x collinear with s and t: whether x lies on the ray from s through t (and is not s).
bool ahead_on_line(const Vec2& s, const Vec2& x, const Vec2& t) {
  if (t.x != s.x) return x.x != s.x && ((x.x > s.x) == (t.x > s.x));
  return x.y != s.y && ((x.y > s.y) == (t.y > s.y));
}

// Position along the Hilbert curve of a cell of a 2^16 x 2^16 grid: the usual quadrant-by-quadrant
// descent, where each quadrant may mirror both coordinates and then swap them for the levels
// below. Those two choices make four states, so the descent runs four levels at a time through a
// table of (state, four bits of x, four bits of y) -> (eight bits of the position, next state).
struct HilbertStep {
  std::uint16_t digits;
  std::uint8_t state;  // bit 0: the levels below swap x and y; bit 1: they mirror both
};

constexpr std::array<HilbertStep, 4 * 256> hilbert_steps() {
  std::array<HilbertStep, 4 * 256> table{};
  for (std::uint32_t state = 0; state < 4; ++state)
    for (std::uint32_t xs = 0; xs < 16; ++xs)
      for (std::uint32_t ys = 0; ys < 16; ++ys) {
        std::uint32_t swap = state & 1u, mirror = state >> 1, digits = 0;
        for (int level = 3; level >= 0; --level) {
          const std::uint32_t bx = (xs >> level) & 1u, by = (ys >> level) & 1u;
          const std::uint32_t rx = (swap ? by : bx) ^ mirror, ry = (swap ? bx : by) ^ mirror;
          digits = (digits << 2) | ((3u * rx) ^ ry);
          mirror ^= rx & (ry ^ 1u);
          swap ^= ry ^ 1u;
        }
        table[state * 256 + xs * 16 + ys] = {static_cast<std::uint16_t>(digits),
                                             static_cast<std::uint8_t>(swap | (mirror << 1))};
      }
  return table;
}

constexpr std::array<HilbertStep, 4 * 256> hilbert_table = hilbert_steps();

std::uint32_t hilbert_index(std::uint32_t x, std::uint32_t y) {
  std::uint32_t d = 0, state = 0;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const HilbertStep& step = hilbert_table[state * 256 + ((x >> shift) & 15u) * 16 + ((y >> shift) & 15u)];
    d = (d << 8) | step.digits;
    state = step.state;
  }
  return d;
}

}  // namespace

bool Cdt::accepts(const Vec2& p) noexcept { return accepted_coordinate(p.x) && accepted_coordinate(p.y); }

Cdt::PositionKey Cdt::key_of(const Vec2& p) noexcept {
  // Adding 0.0 turns -0.0 into 0.0, so both zeros find the same vertex.
  return {std::bit_cast<std::uint64_t>(p.x + 0.0), std::bit_cast<std::uint64_t>(p.y + 0.0)};
}

VertexId Cdt::add_vertex(const Vec2& p) {
  if (points_.size() >= infinite_vertex) orvalinth::fault("triangulation vertex count exceeds its index range");
  points_.push_back(p);
  out_.push_back(no_vertex);
  return static_cast<VertexId>(points_.size() - 1);
}

const Vec2& Cdt::position(VertexId v) const {
  orvalinth::check_index(v, points_.size());
  return points_[v];
}

std::optional<VertexId> Cdt::insert(const Vec2& p) {
  if (!accepts(p)) return std::nullopt;
  if (half_edges_ == 0) return insert_flat(p);
  // Jump and walk: of the previous insertion and a cube-root-sized sample of vertices, start
  // from the one nearest p, so that scattered single insertions do not walk across the mesh.
  const std::size_t n = points_.size();
  if (n > 64) {
    const auto distance = [&](VertexId v) {
      const Vec2 d = points_[v] - p;
      return d.x * d.x + d.y * d.y;
    };
    VertexId best = origin(hint_) != infinite_vertex ? origin(hint_) : target(hint_);
    double best_distance = distance(best);
    const auto samples = static_cast<std::size_t>(std::cbrt(static_cast<double>(n)));
    for (std::size_t i = 0; i < samples; ++i) {
      const auto v = static_cast<VertexId>(rng_() % n);
      const double d = distance(v);
      if (d < best_distance) {
        best = v;
        best_distance = d;
      }
    }
    hint_ = out_[best];
  }
  return insert_planar(p);
}

std::vector<std::optional<VertexId>> Cdt::insert_all(std::span<const Vec2> points) {
  if (points.size() >= infinite_vertex) orvalinth::fault("too many points for one triangulation");
  std::vector<std::optional<VertexId>> result(points.size());
  double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
  // The accepted points as (curve position << 32 | index into points), sorted by the first half.
  Room<std::uint64_t> order;
  order.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec2& p = points[i];
    if (!accepts(p)) continue;
    lo_x = orvalinth::inline_fmin(lo_x, p.x);
    lo_y = orvalinth::inline_fmin(lo_y, p.y);
    hi_x = orvalinth::inline_fmax(hi_x, p.x);
    hi_y = orvalinth::inline_fmax(hi_y, p.y);
    order.push_back(i);
  }
  if (order.size() > 64) {
    // Cells of a 2^16 grid over the bounding box; the scale is computed in halves so that the
    // widest accepted extent (2^202) stays finite.
    const double sx = (hi_x * 0.5 - lo_x * 0.5), sy = (hi_y * 0.5 - lo_y * 0.5);
    const double fx = sx > 0 ? 65535.0 / sx : 0.0, fy = sy > 0 ? 65535.0 / sy : 0.0;
    for (std::uint64_t& entry : order) {
      const Vec2& p = points[entry];
      const auto cx = orvalinth::saturating_cast<std::uint16_t>((p.x * 0.5 - lo_x * 0.5) * fx);
      const auto cy = orvalinth::saturating_cast<std::uint16_t>((p.y * 0.5 - lo_y * 0.5) * fy);
      entry |= std::uint64_t{hilbert_index(cx, cy)} << 32;
    }
    // Sorted on the curve position, ties in input order: the low halves count up in input
    // order, so sorting whole entries does that. Many points take a stable radix sort on the
    // curve position, three passes of 11 bits (few enough buckets for the scatter to stay in
    // cache); fewer than the buckets a comparison sort.
    constexpr int digit_bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    if (order.size() < buckets) {
      std::sort(order.begin(), order.end());
    } else {
      Room<std::uint64_t> other(order.size());
      std::vector<std::size_t> count(buckets + 1);
      for (int shift = 32; shift < 64; shift += digit_bits) {
        std::fill(count.begin(), count.end(), 0);
        for (const std::uint64_t e : order) ++count[((e >> shift) & (buckets - 1)) + 1];
        for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
        for (const std::uint64_t e : order) other[count[(e >> shift) & (buckets - 1)]++] = e;
        order.swap(other);
      }
    }
  }
  const std::size_t reserve = points_.size() + order.size();
  points_.reserve(reserve);
  out_.reserve(reserve);
  make_room(8 * reserve + 16);
  // The positions gathered in curve order (a tight loop that keeps many reads in flight), so
  // that the insertions read them one after the other; the vertices likewise scattered back.
  Room<Vec2> sorted(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) sorted[k] = points[static_cast<std::uint32_t>(order[k])];
  Room<VertexId> made(order.size());
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    // A cancelled meshing run stops here too: a face can hold millions of points.
    if ((k & 4095) == 4095) orvalinth::throw_if_cancelled();
    made[k] = *(half_edges_ == 0 ? insert_flat(sorted[k]) : insert_planar(sorted[k]));
  }
  for (std::size_t k = 0; k < order.size(); ++k) result[static_cast<std::uint32_t>(order[k])] = made[k];
  return result;
}

// ---------------------------------------------------------------- collinear start

const std::vector<VertexId>& Cdt::line_order() const {
  if (line_order_.size() != points_.size()) {
    line_order_.resize(points_.size());
    std::iota(line_order_.begin(), line_order_.end(), VertexId{0});
    std::sort(line_order_.begin(), line_order_.end(),
              [&](VertexId a, VertexId b) { return lexicographic_less(points_[a], points_[b]); });
    line_rank_.assign(points_.size(), 0);
    for (std::uint32_t i = 0; i < line_order_.size(); ++i) line_rank_[line_order_[i]] = i;
  }
  return line_order_;
}

const std::vector<std::uint32_t>& Cdt::line_rank() const {
  line_order();
  return line_rank_;
}

std::optional<VertexId> Cdt::insert_flat(const Vec2& p) {
  const PositionKey key = key_of(p);
  if (auto found = flat_index_.find(key); found != flat_index_.end()) return found->second;
  if (points_.size() >= 2 && orient2d(points_[0], points_[1], p) != 0.0) {
    const VertexId apex = add_vertex(p);
    build_from_line(apex);
    return apex;
  }
  const VertexId v = add_vertex(p);
  flat_index_.emplace(key, v);
  return v;
}

// The half-edge lists are sized ahead of their use (half_edges_ of them in use), so that adding a
// triangle writes its entries without a check of room per entry.
void Cdt::make_room(std::size_t half_edges) {
  if (half_edges <= corner_.size()) return;
  corner_.resize(half_edges);
  twin_.resize(half_edges);
  constraint_.resize(half_edges);
}

std::uint32_t Cdt::add_triangle(VertexId a, VertexId b, VertexId c) {
  const std::size_t n = half_edges_;
  const auto t = static_cast<std::uint32_t>(n / 4);
  if (n + 4 >= no_vertex) orvalinth::fault("triangulation size exceeds its index range");
  if (n + 4 > corner_.size()) make_room(2 * corner_.size() + 64);
  VertexId* const corner = corner_.data() + n;
  HalfEdge* const twin = twin_.data() + n;
  std::uint8_t* const constraint = constraint_.data() + n;
  corner[0] = a;
  corner[1] = b;
  corner[2] = c;
  corner[3] = no_vertex;
  twin[0] = twin[1] = twin[2] = twin[3] = no_vertex;
  constraint[0] = constraint[1] = constraint[2] = constraint[3] = 0;
  half_edges_ = n + 4;
  return t;
}

void Cdt::build_from_line(VertexId apex) {
  std::vector<VertexId> chain;
  chain.reserve(points_.size() - 1);
  line_order_.clear();
  for (VertexId v : line_order()) {
    if (v != apex) chain.push_back(v);
  }
  if (orient2d(points_[chain.front()], points_[chain.back()], points_[apex]) < 0) std::reverse(chain.begin(), chain.end());
  const std::size_t k = chain.size() - 1;  // chain edges
  std::vector<std::uint32_t> inner(k), ghost(k);
  for (std::size_t i = 0; i < k; ++i) inner[i] = add_triangle(chain[i], chain[i + 1], apex);
  for (std::size_t i = 0; i < k; ++i) ghost[i] = add_triangle(chain[i + 1], chain[i], infinite_vertex);
  const std::uint32_t first = add_triangle(chain[0], apex, infinite_vertex);
  const std::uint32_t last = add_triangle(apex, chain[k], infinite_vertex);
  for (std::size_t i = 0; i < k; ++i) {
    const HalfEdge t = 4 * inner[i], g = 4 * ghost[i];
    link(t, g);
    if (i + 1 < k) link(t + 1, 4 * inner[i + 1] + 2);
    if (i > 0) link(g + 1, 4 * ghost[i - 1] + 2);
  }
  link(4 * ghost[0] + 1, 4 * first + 2);
  link(4 * ghost[k - 1] + 2, 4 * last + 1);
  link(4 * first, 4 * inner[0] + 2);
  link(4 * first + 1, 4 * last + 2);
  link(4 * last, 4 * inner[k - 1] + 1);
  for (std::size_t i = 0; i < k; ++i) out_[chain[i]] = 4 * inner[i];
  out_[chain[k]] = 4 * inner[k - 1] + 1;
  out_[apex] = 4 * inner[0] + 2;
  for (const auto& [a, b] : flat_constraints_) {
    if (auto h = find_half_edge(a, b)) set_constraint(*h, true);
  }
  flat_constraints_.clear();
  flat_index_.clear();
  line_order_.clear();
  line_rank_.clear();
  hint_ = 4 * inner[0];
}

std::vector<Edge> Cdt::add_constraint_flat(VertexId a, VertexId b) {
  const std::vector<VertexId>& order = line_order();
  const std::size_t ia = line_rank()[a], ib = line_rank()[b];
  std::vector<Edge> result;
  const std::ptrdiff_t step = ia < ib ? 1 : -1;
  for (std::size_t i = ia; i != ib; i += step) {
    const VertexId u = order[i], w = order[i + step];
    flat_constraints_.insert(unordered(u, w));
    result.push_back({u, w, true});
  }
  return result;
}

// ---------------------------------------------------------------- planar insertion

Cdt::HalfEdge Cdt::outgoing(VertexId v) const { return out_.at(v); }

Cdt::HalfEdge Cdt::locate(const Vec2& p, HalfEdge start, unsigned& on_line) {
  std::uint32_t t = start / 4;
  if (is_ghost(t)) {
    const std::uint32_t ghost = t;
    for (HalfEdge e = 4 * ghost; e < 4 * ghost + 3; ++e) {
      if (origin(e) != infinite_vertex && target(e) != infinite_vertex) t = twin_[e] / 4;
    }
  }
  HalfEdge entered = no_vertex;
  for (;;) {
    if (rng_left_ == 0) {
      rng_bits_ = static_cast<std::uint32_t>(rng_());
      rng_left_ = 16;
    }
    // Two bits, 3 read as 0 (the same as the remainder by 3, without a multiplication).
    const std::uint32_t two = rng_bits_ & 3u;
    const std::uint32_t r = two == 3u ? 0u : two;
    rng_bits_ >>= 2;
    --rng_left_;
    bool moved = false;
    on_line = 0;
    // The edges from the r-th on, each with its target corner, without a division.
    static constexpr std::uint8_t turn[6] = {0, 1, 2, 0, 1, 2};
    const HalfEdge base = 4 * t;
    for (std::uint32_t k = 0; k < 3; ++k) {
      const HalfEdge e = base + turn[r + k];
      if (e == entered) continue;
      const double side = orient2d(points_[corner_[e]], points_[corner_[base + turn[r + k + 1]]], p);
      if (side < 0) {
        entered = twin_[e];
        t = entered / 4;
        moved = true;
        break;
      }
      if (side == 0) on_line |= 1u << turn[r + k];
    }
    if (!moved || is_ghost(t)) return 4 * t;
  }
}

std::optional<VertexId> Cdt::insert_planar(const Vec2& p) {
  unsigned on_line = 0;
  const HalfEdge base = locate(p, hint_, on_line);
  const std::uint32_t t = base / 4;
  if (is_ghost(t)) {
    const VertexId v = add_vertex(p);
    split_triangle(base, v);
    legalize();
    return v;
  }
  for (HalfEdge e = base; e < base + 3; ++e) {
    const Vec2& q = points_[origin(e)];
    if (q.x == p.x && q.y == p.y) {
      hint_ = e;
      return origin(e);
    }
  }
  // The last edge (in the triangle's order) that p lies on, from the walk's own tests: the walk
  // tried every edge of this triangle but the one it came in by, on which p lies strictly inside.
  HalfEdge on_edge = no_vertex;
  if (on_line != 0) on_edge = base + (on_line & 4u ? 2 : on_line & 2u ? 1 : 0);
  const VertexId v = add_vertex(p);
  if (on_edge != no_vertex) {
    split_edge(on_edge, v);
  } else {
    split_triangle(base, v);
  }
  legalize();
  return v;
}

void Cdt::split_triangle(HalfEdge h, VertexId p) {
  const std::uint32_t t = h / 4;
  const HalfEdge e0 = 4 * t, e1 = e0 + 1, e2 = e0 + 2;
  const VertexId a = corner_[e0], b = corner_[e1], c = corner_[e2];
  const HalfEdge tw1 = twin_[e1], tw2 = twin_[e2];
  const bool c1 = constraint_[e1], c2 = constraint_[e2];
  const std::uint32_t t1 = add_triangle(b, c, p), t2 = add_triangle(c, a, p);
  corner_[e2] = p;
  const HalfEdge f0 = 4 * t1, g0 = 4 * t2;
  link(f0, tw1);
  constraint_[f0] = c1;
  link(g0, tw2);
  constraint_[g0] = c2;
  link(e1, f0 + 2);
  constraint_[e1] = 0;
  link(f0 + 1, g0 + 2);
  link(g0 + 1, e2);
  constraint_[e2] = 0;
  if (a != infinite_vertex) out_[a] = e0;
  if (b != infinite_vertex) out_[b] = f0;
  if (c != infinite_vertex) out_[c] = g0;
  out_[p] = e2;
  stack_.push_back(e0);
  stack_.push_back(f0);
  stack_.push_back(g0);
  hint_ = e0;
}

void Cdt::split_edge(HalfEdge h, VertexId p) {
  const HalfEdge g = twin_[h];
  const HalfEdge h1 = next(h), h2 = prev(h), g1 = next(g), g2 = prev(g);
  const VertexId a = corner_[h], b = corner_[h1], c = corner_[h2], d = corner_[g2];
  const bool cut = constraint_[h];
  const HalfEdge tw_h1 = twin_[h1], tw_g1 = twin_[g1];
  const bool c_h1 = constraint_[h1], c_g1 = constraint_[g1];
  const std::uint32_t t1 = add_triangle(p, b, c), t2 = add_triangle(p, a, d);
  corner_[h1] = p;
  corner_[g1] = p;
  const HalfEdge f = 4 * t1, k = 4 * t2;
  link(h, k);
  constraint_[h] = constraint_[k] = cut;
  link(g, f);
  constraint_[g] = constraint_[f] = cut;
  link(h1, f + 2);
  constraint_[h1] = constraint_[f + 2] = 0;
  link(g1, k + 2);
  constraint_[g1] = constraint_[k + 2] = 0;
  link(f + 1, tw_h1);
  constraint_[f + 1] = c_h1;
  link(k + 1, tw_g1);
  constraint_[k + 1] = c_g1;
  if (a != infinite_vertex) out_[a] = h;
  if (b != infinite_vertex) out_[b] = g;
  if (c != infinite_vertex) out_[c] = h2;
  if (d != infinite_vertex) out_[d] = g2;
  out_[p] = h1;
  stack_.push_back(h2);
  stack_.push_back(f + 1);
  stack_.push_back(g2);
  stack_.push_back(k + 1);
  hint_ = h;
}

// The neighbours of h and g in their triangles from their places without branches on them, which
// follow no pattern a processor could predict.
inline Cdt::Quad Cdt::quad_of(HalfEdge h) const {
  const HalfEdge g = twin_[h];
  const HalfEdge hr = h & 3, gr = g & 3;
  const HalfEdge h1 = h + 1 - 3 * static_cast<HalfEdge>(hr == 2), h2 = h - 1 + 3 * static_cast<HalfEdge>(hr == 0);
  const HalfEdge g1 = g + 1 - 3 * static_cast<HalfEdge>(gr == 2), g2 = g - 1 + 3 * static_cast<HalfEdge>(gr == 0);
  return {h, g, h1, h2, g1, g2, corner_[h], corner_[h1], corner_[h2], corner_[g2]};
}

// Replaces the diagonal of the two triangles beside h by the other diagonal. Before: h = a->b in
// (a, b, c), its twin b->a in (b, a, d). After: h = d->b, next(h) = b->c, prev(h) = c->d in
// (d, b, c), and twin = c->a, next(twin) = a->d, prev(twin) = d->c in (c, a, d).
// The corners of h1, h2, g1 and g2 stay what they were (g1 = a->d before and after).
// Without constraint flags anywhere (`flagged` false) the flags are all clear and stay so.
template <bool flagged>
inline void Cdt::flip(const Quad& q) {
  const HalfEdge out_h2 = twin_[q.h2], out_g2 = twin_[q.g2];
  corner_[q.h] = q.d;
  corner_[q.g] = q.c;
  if constexpr (flagged) {
    const std::uint8_t con_h2 = constraint_[q.h2], con_g2 = constraint_[q.g2];
    link(q.h, out_g2);
    constraint_[q.h] = con_g2;
    link(q.g, out_h2);
    constraint_[q.g] = con_h2;
    link(q.h2, q.g2);
    constraint_[q.h2] = constraint_[q.g2] = 0;
  } else {
    link(q.h, out_g2);
    link(q.g, out_h2);
    link(q.h2, q.g2);
  }
  if (q.a != infinite_vertex) out_[q.a] = q.g1;
  if (q.b != infinite_vertex) out_[q.b] = q.h1;
  if (q.c != infinite_vertex) out_[q.c] = q.h2;
  if (q.d != infinite_vertex) out_[q.d] = q.g2;
}

void Cdt::flip(HalfEdge h) { flip(quad_of(h)); }

// Whether the diagonal of the two triangles breaks the empty-circle rule (or, beside the infinite
// vertex, leaves a corner of the hull inside out).
template <bool c_finite>
inline bool Cdt::breaks_circle(const Quad& q) const {
  if (q.a == infinite_vertex) return orient2d(points_[q.d], points_[q.b], points_[q.c]) > 0;
  if (q.b == infinite_vertex) return orient2d(points_[q.c], points_[q.a], points_[q.d]) > 0;
  if ((!c_finite && q.c == infinite_vertex) || q.d == infinite_vertex) return false;
  // Every vertex passed `accepts`.
  return incircle_in_range(points_[q.a], points_[q.b], points_[q.c], points_[q.d]) > 0;
}

bool Cdt::should_flip(HalfEdge h) const { return !constraint_[h] && breaks_circle(quad_of(h)); }

// Lawson flips after a point insertion: the stack holds the edges opposite the new point, and
// each flip brings two more such edges. The corners and half-edges the test reads serve the flip.
// Of the two edges a flip brings, the one that would be pushed last is the next one popped: it is
// taken at once instead, which keeps the order of the tests and flips.
//
// Until the first constraint the flags are all clear: that pass neither tests nor copies them.
void Cdt::legalize() {
  if (constrained_) {
    lawson<true>();
  } else {
    lawson<false>();
  }
}

template <bool flagged>
void Cdt::lawson() {
  if (stack_.empty()) return;
  HalfEdge h = stack_.back();
  stack_.pop_back();
  for (;;) {
    if (!flagged || !constraint_[h]) {
      const Quad q = quad_of(h);
      // c is the new point.
      if (breaks_circle<true>(q)) {
        flip<flagged>(q);
        // The two edges now opposite the new point: h itself, and prev(twin(prev(h))), which the
        // flip made g1.
        stack_.push_back(h);
        h = q.g1;
        continue;
      }
    }
    if (stack_.empty()) return;
    h = stack_.back();
    stack_.pop_back();
  }
}

// ---------------------------------------------------------------- edges and constraints

std::optional<Cdt::HalfEdge> Cdt::find_half_edge(VertexId from, VertexId to) const {
  const HalfEdge first = outgoing(from);
  HalfEdge e = first;
  do {
    if (target(e) == to) return e;
    e = twin_[prev(e)];
  } while (e != first);
  return std::nullopt;
}

std::optional<Edge> Cdt::find_edge(VertexId from, VertexId to) const {
  if (from >= points_.size() || to >= points_.size() || from == to) return std::nullopt;
  if (half_edges_ == 0) {
    const std::uint32_t rf = line_rank()[from], rt = line_rank()[to];
    if (rf + 1 != rt && rt + 1 != rf) return std::nullopt;
    return Edge{from, to, flat_constraints_.count(unordered(from, to)) != 0};
  }
  if (auto h = find_half_edge(from, to)) return Edge{from, to, constraint_[*h] != 0};
  return std::nullopt;
}

// Walks from s toward t through the triangles the segment crosses. Returns the first vertex
// after s on the segment (t itself at the latest) and the edges crossed on the way, or no_vertex
// when a crossed edge is a constraint.
VertexId Cdt::walk_segment(VertexId s, VertexId t, std::vector<std::pair<VertexId, VertexId>>& crossed) const {
  crossed.clear();
  const Vec2& ps = points_[s];
  const Vec2& pt = points_[t];
  const HalfEdge first = outgoing(s);
  HalfEdge e = first;
  HalfEdge cur = no_vertex;
  do {
    const VertexId x = target(e), y = corner_[prev(e)];
    if (x == t) return t;
    if (x != infinite_vertex) {
      const double ox = orient2d(ps, pt, points_[x]);
      if (ox == 0 && ahead_on_line(ps, points_[x], pt)) return x;
      if (ox < 0 && y != infinite_vertex && orient2d(ps, pt, points_[y]) > 0) cur = next(e);
    }
    e = twin_[prev(e)];
  } while (e != first && cur == no_vertex);
  if (cur == no_vertex) orvalinth::fault("constraint walk found no way out of its start vertex");
  for (;;) {
    if (constraint_[cur]) return no_vertex;
    crossed.emplace_back(origin(cur), target(cur));
    const HalfEdge g = twin_[cur];
    const VertexId z = corner_[prev(g)];
    if (z == infinite_vertex) orvalinth::fault("constraint walk left the convex hull");
    if (z == t) return t;
    const double oz = orient2d(ps, pt, points_[z]);
    if (oz == 0) return z;
    cur = oz < 0 ? prev(g) : next(g);
  }
}

std::vector<Edge> Cdt::add_constraint(VertexId a, VertexId b) {
  if (a == b || a >= points_.size() || b >= points_.size()) return {};
  if (half_edges_ == 0) return add_constraint_flat(a, b);
  // An edge of the triangulation already (as most ring segments are) has no vertex on it and
  // crosses nothing: it only needs marking.
  if (const auto h = find_half_edge(a, b)) {
    set_constraint(*h, true);
    return {{a, b, true}};
  }
  return add_constraint_across(a, b);
}

bool Cdt::constrain(VertexId a, VertexId b) {
  if (a == b || a >= points_.size() || b >= points_.size()) return false;
  if (half_edges_ == 0) return !add_constraint_flat(a, b).empty();
  if (const auto h = find_half_edge(a, b)) {
    set_constraint(*h, true);
    return true;
  }
  return !add_constraint_across(a, b).empty();
}

std::vector<Edge> Cdt::add_constraint_across(VertexId a, VertexId b) {
  // First pass: split the segment at the vertices on it and refuse it if it crosses a constraint.
  std::vector<VertexId> stops{a};
  std::vector<std::pair<VertexId, VertexId>> crossed;
  while (stops.back() != b) {
    const VertexId n = walk_segment(stops.back(), b, crossed);
    if (n == no_vertex) return {};
    stops.push_back(n);
  }
  std::vector<Edge> result;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    constrain_segment(stops[i], stops[i + 1]);
    result.push_back({stops[i], stops[i + 1], true});
  }
  return result;
}

// Makes s-t (no vertex strictly between them, no constraint crossing it) a constraint edge:
// the crossed edges are flipped away, then flips restore the constrained Delaunay property
// around every triangle that changed.
void Cdt::constrain_segment(VertexId s, VertexId t) {
  std::vector<std::pair<VertexId, VertexId>> crossed;
  if (walk_segment(s, t, crossed) != t) orvalinth::fault("constraint segment changed during insertion");
  const Vec2& ps = points_[s];
  const Vec2& pt = points_[t];
  std::deque<std::pair<VertexId, VertexId>> queue(crossed.begin(), crossed.end());
  std::vector<std::pair<VertexId, VertexId>> touched;
  std::size_t stalled = 0;
  // Each flip either removes a crossing or moves one along the segment; the cap only guards
  // against a broken invariant turning into an endless loop.
  const std::size_t flip_cap = 4 * (crossed.size() + 2) * (crossed.size() + 2) + 64;
  std::size_t flips = 0;
  while (!queue.empty()) {
    const auto [u, v] = queue.front();
    queue.pop_front();
    const auto found = find_half_edge(u, v);
    if (!found) orvalinth::fault("crossed edge vanished during constraint insertion");
    const HalfEdge h = *found;
    const VertexId c = corner_[prev(h)], d = corner_[prev(twin_[h])];
    const double ou = orient2d(points_[c], points_[d], points_[u]);
    const double ov = orient2d(points_[c], points_[d], points_[v]);
    if (!((ou > 0 && ov < 0) || (ou < 0 && ov > 0))) {
      // Not a strictly convex quadrilateral yet; another flip will make it one.
      queue.emplace_back(u, v);
      if (++stalled > 2 * queue.size() + 2) orvalinth::fault("constraint insertion made no progress");
      continue;
    }
    stalled = 0;
    if (++flips > flip_cap) orvalinth::fault("constraint insertion exceeded its flip budget");
    flip(h);
    touched.emplace_back(u, c);
    touched.emplace_back(c, v);
    touched.emplace_back(v, d);
    touched.emplace_back(d, u);
    const double oc = orient2d(ps, pt, points_[c]);
    const double od = orient2d(ps, pt, points_[d]);
    if ((oc > 0 && od < 0) || (oc < 0 && od > 0)) {
      queue.emplace_back(c, d);
    } else {
      touched.emplace_back(c, d);
    }
  }
  const auto edge = find_half_edge(s, t);
  if (!edge) orvalinth::fault("constraint edge missing after insertion");
  set_constraint(*edge, true);
  for (const auto& [u, v] : touched) {
    if (auto h = find_half_edge(u, v)) stack_.push_back(*h);
  }
  while (!stack_.empty()) {
    const HalfEdge e = stack_.back();
    stack_.pop_back();
    if (!should_flip(e)) continue;
    flip(e);
    const HalfEdge g = twin_[prev(e)];
    stack_.push_back(e);
    stack_.push_back(next(e));
    stack_.push_back(next(g));
    stack_.push_back(prev(g));
  }
}

// ---------------------------------------------------------------- listing

std::size_t Cdt::inner_face_count() const noexcept {
  std::size_t n = 0;
  for (std::uint32_t t = 0; t < half_edges_ / 4; ++t) n += is_ghost(t) ? 0 : 1;
  return n;
}

std::vector<Face> Cdt::faces() const {
  const std::size_t triangles = half_edges_ / 4;
  std::vector<std::uint32_t> id(triangles, 0);
  std::vector<Face> out;
  // Sized once: grown by doubling, the list would copy itself and touch about twice its memory.
  out.reserve(inner_face_count() + 1);
  out.emplace_back();
  for (std::uint32_t t = 0; t < triangles; ++t) {
    if (is_ghost(t)) continue;
    id[t] = static_cast<std::uint32_t>(out.size());
    Face f;
    for (int i = 0; i < 3; ++i) f.corner[i] = corner_[4 * t + i];
    out.push_back(f);
  }
  for (std::uint32_t t = 0; t < triangles; ++t) {
    if (id[t] == 0) continue;
    Face& f = out[id[t]];
    for (int i = 0; i < 3; ++i) {
      f.opposite[i] = id[twin_[4 * t + i] / 4];
      f.constraint[i] = constraint_[4 * t + i] != 0;
    }
  }
  return out;
}

std::vector<std::array<VertexId, 3>> Cdt::odd_faces() const {
  const std::size_t triangles = half_edges_ / 4;
  // Per triangle: its parity (0 or 1) once reached; the ghosts stand for the outer face. Across
  // a ghost's one finite edge lies a triangle beside the outer face: only those take a seed.
  constexpr std::uint8_t unreached = 2, outer = 3, beside_outer = 4;
  std::vector<std::uint8_t> parity(triangles, unreached);
  for (std::uint32_t t = 0; t < triangles; ++t) {
    if (!is_ghost(t)) continue;
    parity[t] = outer;
    for (HalfEdge e = 4 * t; e < 4 * t + 3; ++e) {
      if (origin(e) == infinite_vertex || target(e) == infinite_vertex) continue;
      if (parity[twin_[e] / 4] == unreached) parity[twin_[e] / 4] = beside_outer;
    }
  }
  std::vector<std::uint32_t> stack;
  for (std::uint32_t t = 0; t < triangles; ++t) {
    if (parity[t] != beside_outer) continue;
    parity[t] = unreached;
    for (std::uint32_t k = 0; k < 3 && parity[t] == unreached; ++k) {
      if (parity[twin_[4 * t + k] / 4] == outer) {
        parity[t] = constraint_[4 * t + k] ? 1 : 0;
        stack.push_back(t);
      }
    }
  }
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    for (std::uint32_t k = 0; k < 3; ++k) {
      const std::uint32_t g = twin_[4 * t + k] / 4;
      if (parity[g] != unreached) continue;
      parity[g] = static_cast<std::uint8_t>(parity[t] ^ (constraint_[4 * t + k] ? 1 : 0));
      stack.push_back(g);
    }
  }
  std::vector<std::array<VertexId, 3>> out;
  out.reserve(static_cast<std::size_t>(std::count(parity.begin(), parity.end(), std::uint8_t{1})));
  for (std::uint32_t t = 0; t < triangles; ++t)
    if (parity[t] == 1) out.push_back({corner_[4 * t], corner_[4 * t + 1], corner_[4 * t + 2]});
  return out;
}

}  // namespace orvalinth_brep::delaunay
