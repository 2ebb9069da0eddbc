// Mesh booleans composed from BSP tree operations, the repair of the T-junctions that cutting
// leaves, and the conversions between meshes and polygon lists.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_csg/bsp.hpp"

namespace orvalinth_csg::bsp {

namespace {

using orvalinth::mesh::Mesh;

// Combines two closed polygon surfaces by clipping their BSP trees against each other, then
// repairs the edges that the cuts left unmatched. Operands that are empty or whose boxes lie apart
// are answered without building trees. The repair finds edges used only once through a grid of
// rounded coordinates and inserts the vertices lying on them. Triangle meshes become polygon lists
// on the way in, and polygons are cut into triangles by ears on the way out, where corners added
// by the repair may lie on straight edges.
constexpr double inf = std::numeric_limits<double>::infinity();

// Starts inside out, so the first vertex sets both corners.
struct Bounds {
  Vec3 min{inf, inf, inf};
  Vec3 max{-inf, -inf, -inf};

  void add(const std::vector<Polygon>& polygons) {
    for (const Polygon& p : polygons) {
      for (const Vec3& v : p.vertices) {
        min = min.min(v);
        max = max.max(v);
      }
    }
  }
};

bool overlap(const Bounds& a, const Bounds& b) {
  for (int axis = 0; axis < 3; ++axis) {
    // Boxes up to plane_epsilon apart still count as overlapping, so touching solids go through
    // the trees. The negated tests make a NaN bound count as no overlap.
    if (!(a.min[axis] <= b.max[axis] + plane_epsilon) || !(b.min[axis] <= a.max[axis] + plane_epsilon)) return false;
  }
  return true;
}

// A plain cast of a double beyond the int64 range would be undefined behaviour.
std::int64_t grid_coordinate(double v) noexcept { return orvalinth::saturating_cast<std::int64_t>(std::round(v)); }

using Key = std::array<std::int64_t, 3>;
using EdgeKey = std::array<std::int64_t, 6>;

// Equal keys mean the same grid cell, not merely a small distance: with q = 1, 0.6 and 1.4 share
// cell 1, while 0.4 falls in cell 0.
Key key_of(const Vec3& p, double q) noexcept {
  return {grid_coordinate(p.x / q), grid_coordinate(p.y / q), grid_coordinate(p.z / q)};
}

// The smaller end goes first, so neighbours that run along an edge in opposite directions get the
// same key.
EdgeKey edge_key(const Key& a, const Key& b) noexcept {
  const Key& lo = b < a ? b : a;
  const Key& hi = b < a ? a : b;
  return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

double longest_edge(const std::vector<Vec3>& ring) {
  double longest = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    double length = (ring[(i + 1) % ring.size()] - ring[i]).length();
    if (length > longest) longest = length;
  }
  return longest;
}

// Cuts one polygon into triangles by ears, largest turn first; returns local corner numbers.
void cut_ears(const Polygon& polygon, Mesh& mesh, std::uint32_t base) {
  const std::vector<Vec3>& v = polygon.vertices;
  const double floor = 1e-5 * longest_edge(v);
  std::vector<std::uint32_t> ring(v.size());
  for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<std::uint32_t>(i);
  // Each pass removes one corner even when no proper ear exists, so the loop ends and n corners
  // give n - 2 triangles.
  while (ring.size() > 3) {
    const std::size_t n = ring.size();
    std::size_t fallback = 0, ear = n;
    double fallback_turn = -inf, ear_turn = -inf;
    bool have_fallback = false;
    for (std::size_t k = 0; k < n; ++k) {
      const Vec3& a = v[ring[(k + n - 1) % n]];
      const Vec3& b = v[ring[k]];
      const Vec3& c = v[ring[(k + 1) % n]];
      // Positive at a convex corner, about zero at one lying on a straight edge, negative at a
      // reflex one.
      double turn = (b - a).cross(c - b).dot(polygon.normal);
      if (!std::isnan(turn) && (!have_fallback || turn > fallback_turn)) {
        have_fallback = true;
        fallback = k;
        fallback_turn = turn;
      }
      double span = std::fmax((b - a).length(), std::fmax((c - b).length(), (c - a).length()));
      // Turn over longest side is the height of the ear, so slivers no higher than 1e-5 are passed
      // over.
      if (!(turn > 1e-5 * span)) continue;
      if (ear < n && !(turn > ear_turn)) continue;
      Vec3 area;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == k) continue;
        std::size_t next = (i + 1) % n == k ? (i + 2) % n : (i + 1) % n;
        area += v[ring[i]].cross(v[ring[next]]);
      }
      // The rest must keep a real area. In (0,0), (1,0), (2,0), (0,2) the corner (0,2) has the
      // largest turn, 4, but cutting it leaves three points on one line; (0,0) with turn 2 is cut
      // instead.
      if (area.dot(polygon.normal) > floor) {
        ear = k;
        ear_turn = turn;
      }
    }
    // Without a proper ear the corner with the largest turn goes, or corner 0 if every turn is
    // NaN.
    std::size_t k = ear < n ? ear : fallback;
    mesh.push_triangle(base + ring[(k + n - 1) % n], base + ring[k], base + ring[(k + 1) % n]);
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(k));
  }
  if (ring.size() == 3) mesh.push_triangle(base + ring[0], base + ring[1], base + ring[2]);
}

}  // namespace

std::vector<Polygon> combine(std::vector<Polygon> a, std::vector<Polygon> b, BooleanOp op) {
  bool separate = a.empty() || b.empty();
  if (!separate) {
    Bounds ba, bb;
    ba.add(a);
    bb.add(b);
    separate = !overlap(ba, bb);
  }
  if (separate) {
    switch (op) {
      case BooleanOp::union_:
        // Surfaces that do not meet need no cutting, so their union is both lists together.
        a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
        return a;
      case BooleanOp::intersection: return {};
      case BooleanOp::difference: return a;
    }
    return a;
  }
  Bsp ta, tb;
  ta.insert(std::move(a));
  tb.insert(std::move(b));
  switch (op) {
    case BooleanOp::union_:
      ta.clip_to(tb);
      tb.clip_to(ta);
      // Clipping keeps coplanar polygons that face the node's way, so a face shared by both solids
      // would stay twice. Inverted, b's copy faces against a's and is dropped; the second
      // inversion restores the rest.
      tb.invert();
      tb.clip_to(ta);
      tb.invert();
      ta.insert(tb.polygons());
      break;
    case BooleanOp::intersection:
      // Works on complements: the intersection is the complement of (not a) union (not b), hence
      // the final inversion of ta.
      ta.invert();
      tb.clip_to(ta);
      tb.invert();
      ta.clip_to(tb);
      tb.clip_to(ta);
      ta.insert(tb.polygons());
      ta.invert();
      break;
    case BooleanOp::difference:
      // a minus b is the complement of (not a) union b, so between the two inversions of ta the
      // steps are those of the union.
      ta.invert();
      ta.clip_to(tb);
      tb.clip_to(ta);
      tb.invert();
      tb.clip_to(ta);
      tb.invert();
      ta.insert(tb.polygons());
      ta.invert();
      break;
  }
  std::vector<Polygon> result = ta.polygons();
  if (!result.empty()) stitch_t_junctions(result);
  return result;
}

void stitch_t_junctions(std::vector<Polygon>& polygons) {
  constexpr double largest = std::numeric_limits<double>::max();
  Vec3 lo{largest, largest, largest}, hi{-largest, -largest, -largest};
  for (const Polygon& p : polygons) {
    for (const Vec3& v : p.vertices) {
      lo = lo.min(v);
      hi = hi.max(v);
    }
  }
  const double diagonal = (hi - lo).length();
  // The square is tested because a tiny diagonal can underflow to zero once squared, and the edge
  // tests below work with squared lengths.
  if (diagonal * diagonal == 0 || !std::isfinite(diagonal)) return;
  const double tol = 1e-9 * diagonal;
  const double q = std::max(tol, std::numeric_limits<double>::min());

  orvalinth::WordsHash key_hash;
  std::unordered_map<Key, std::uint32_t, orvalinth::WordsHash> distinct_index(0, key_hash);
  std::vector<Vec3> distinct;
  std::unordered_map<EdgeKey, std::uint32_t, orvalinth::WordsHash> edge_uses(0, orvalinth::WordsHash{});
  for (const Polygon& p : polygons) {
    for (const Vec3& v : p.vertices) {
      // The first vertex met in a cell stands for all later ones in it.
      auto [it, fresh] = distinct_index.try_emplace(key_of(v, q), static_cast<std::uint32_t>(distinct.size()));
      if (fresh) distinct.push_back(v);
    }
  }
  for (const Polygon& p : polygons) {
    std::size_t n = p.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
      Key ki = key_of(p.vertices[i], q), kj = key_of(p.vertices[(i + 1) % n], q);
      // Edges whose ends share a cell have no usable length on this grid and are not counted.
      if (ki != kj) ++edge_uses[edge_key(ki, kj)];
    }
  }
  std::vector<std::uint32_t> by_x(distinct.size());
  for (std::size_t i = 0; i < by_x.size(); ++i) by_x[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(by_x.begin(), by_x.end(), [&](std::uint32_t l, std::uint32_t r) {
    return orvalinth::total_order_key(distinct[l].x) < orvalinth::total_order_key(distinct[r].x);
  });
  std::vector<std::int64_t> xs(by_x.size());
  // Runs parallel to by_x, so a position found here by binary search leads back to the vertex.
  for (std::size_t i = 0; i < by_x.size(); ++i) xs[i] = orvalinth::total_order_key(distinct[by_x[i]].x);

  std::vector<std::pair<double, Vec3>> kept;
  for (Polygon& p : polygons) {
    const std::size_t n = p.vertices.size();
    std::vector<Vec3> rebuilt;
    rebuilt.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3& vi = p.vertices[i];
      const Vec3& vj = p.vertices[(i + 1) % n];
      rebuilt.push_back(vi);
      const Vec3 d = vj - vi;
      const double dd = d.length_squared();
      if (!(dd > 0)) continue;
      auto uses = edge_uses.find(edge_key(key_of(vi, q), key_of(vj, q)));
      // A count of one marks an edge without a partner. If A-B faces neighbours A-M and M-B, all
      // three are counted once, and inserting M turns A-B into A-M-B.
      if (uses == edge_uses.end() || uses->second != 1) continue;
      // Only x narrows the search; the window is widened by tol so that edges of constant x still
      // find their vertices.
      const std::int64_t from = orvalinth::total_order_key(std::fmin(vi.x, vj.x) - tol);
      const std::int64_t to = orvalinth::total_order_key(std::fmax(vi.x, vj.x) + tol);
      kept.clear();
      for (auto it = std::lower_bound(xs.begin(), xs.end(), from); it != xs.end() && *it <= to; ++it) {
        const Vec3& c = distinct[by_x[static_cast<std::size_t>(it - xs.begin())]];
        double t = (c - vi).dot(d) / dd;
        // t is the position along the edge, 0 at vi and 1 at vj; NaN fails the test too.
        if (!(t > 0 && t < 1)) continue;
        if (!((c - vi).length() > tol) || !((c - vj).length() > tol)) continue;
        if (!((c - (vi + d * t)).length() <= tol)) continue;
        kept.emplace_back(t, c);
      }
      // Candidates arrive in x order and must be put in order along the edge, or the outline would
      // double back.
      std::stable_sort(kept.begin(), kept.end(), [](const auto& l, const auto& r) {
        return orvalinth::total_order_key(l.first) < orvalinth::total_order_key(r.first);
      });
      double last = 0;
      for (const auto& [t, c] : kept) {
        // Skips a vertex within tol of the one just placed, which neighbouring cells can produce.
        if (t > last && (c - rebuilt.back()).length() > tol) {
          rebuilt.push_back(c);
          last = t;
        }
      }
    }
    // Replaced only now, because vi and vj refer into the old list. The plane stays as it was.
    p.vertices = std::move(rebuilt);
  }
}

Mesh to_mesh(const std::vector<Polygon>& polygons) {
  Mesh mesh;
  for (const Polygon& p : polygons) {
    // Must be read before the vertices are added, since cut_ears offsets its corner numbers by it.
    auto base = static_cast<std::uint32_t>(mesh.positions.size());
    for (const Vec3& v : p.vertices) {
      mesh.positions.push_back(v);
      mesh.normals.push_back(p.normal);
    }
    cut_ears(p, mesh, base);
  }
  return mesh;
}

std::vector<Polygon> from_mesh(const Mesh& mesh) {
  std::vector<Polygon> out;
  const std::size_t count = mesh.positions.size();
  // One or two indices left over at the end are ignored: 8 indices give two triangles.
  for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
    std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
    if (a >= count || b >= count || c >= count) continue;
    if (auto p = Polygon::new_({mesh.positions[a], mesh.positions[b], mesh.positions[c]})) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace orvalinth_csg::bsp
