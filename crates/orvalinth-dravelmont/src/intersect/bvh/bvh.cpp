#include "orvalinth_dravelmont/bvh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "orvalinth/fault.hpp"

namespace orvalinth_dravelmont::bvh {

namespace {

constexpr std::uint32_t leaf_size = 8;

// Min and max that skip NaN, so a coordinate NaN everywhere leaves an empty extent. Written out
// rather than through std::fmin and std::fmax, which are library calls here (the bounds of every
// node are gathered from its items, n log n of them per build); the same value bit for bit,
// the second argument on a tie. With `Plain` set the caller knows that no argument is NaN: the
// tests for NaN are left out, and each comes down to one minimum or maximum instruction.
template <bool Plain>
double lower(double x, double y) {
  if constexpr (Plain) return x < y ? x : y;
  return x < y || y != y ? x : y;
}
template <bool Plain>
double upper(double x, double y) {
  if constexpr (Plain) return x > y ? x : y;
  return x > y || y != y ? x : y;
}
template <bool Plain>
void grow(Aabb& box, const Vec3& lo, const Vec3& hi) {
  box.min = {lower<Plain>(box.min.x, lo.x), lower<Plain>(box.min.y, lo.y), lower<Plain>(box.min.z, lo.z)};
  box.max = {upper<Plain>(box.max.x, hi.x), upper<Plain>(box.max.y, hi.y), upper<Plain>(box.max.z, hi.z)};
}
template <bool Plain>
void grow(Aabb& box, const Aabb& b) {
  grow<Plain>(box, b.min, b.max);
}

double axis_of(const Vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// A coordinate as an unsigned key that orders as the numbers do: -0 and +0 share a key (they
// compare equal), and NaN takes the largest key, above every number. A key back to its number
// gives +0 for either zero and NaN for the NaN key.
constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t nan_key = ~std::uint64_t{0};
std::uint64_t key_of(double x) {
  if (x != x) return nan_key;
  const auto bits = std::bit_cast<std::uint64_t>(x + 0.0);  // -0 + 0 is +0
  return (bits & sign_bit) != 0 ? ~bits : bits | sign_bit;
}
double number_of(std::uint64_t key) {
  if (key == nan_key) return std::numeric_limits<double>::quiet_NaN();
  return std::bit_cast<double>((key & sign_bit) != 0 ? key & ~sign_bit : ~key);
}

// An item of the build: its centroid beside its index, so that a node's run is one contiguous
// stretch of memory rather than indices into the centroid list (on a mesh of 400,000 triangles
// the indirect reads cost more than the splitting itself).
//
// Two forms. Where some coordinate of a triangle or a centroid is NaN, the centroid is held as
// keys (KeyItem), so that the selection compares integers: the order of the coordinates, NaN after
// every number, ties by index. Where none is (every mesh in practice), the centroid is held as
// numbers (PlainItem): without NaN the comparisons of the numbers give the very outcomes the
// comparisons of their keys give (-0 and +0 compare equal either way), so the selection moves the
// items exactly as it would move keys, and the bounds are gathered with plain minimum and maximum
// instructions, without a key to number conversion.
struct KeyItem {
  std::array<std::uint64_t, 3> centre;
  std::uint32_t index;
};
struct PlainItem {
  std::array<double, 3> centre;
  std::uint32_t index;
};

// The bounds of a leaf's items, gathered from the items themselves.
template <bool Plain, typename Item>
Aabb items_bounds(const std::vector<Aabb>& boxes, std::span<const Item> run) {
  Aabb bounds = empty_box();
  for (const Item& item : run) grow<Plain>(bounds, boxes[item.index]);
  return bounds;
}

// The bounds of a run's centroids (NaN skipped; an axis all NaN keeps its empty extent).
Aabb centre_bounds_of(std::span<const KeyItem> run) {
  // NaN keys (the largest) are left out of the maxima, as the NaN-skipping bounds leave them out.
  // Written without branches: a NaN key counts as 0 for the maxima, and an axis holds a number
  // exactly when its smallest key is not the NaN key.
  std::uint64_t low0 = nan_key, low1 = nan_key, low2 = nan_key, high0 = 0, high1 = 0, high2 = 0;
  for (const KeyItem& item : run) {
    const std::uint64_t c0 = item.centre[0], c1 = item.centre[1], c2 = item.centre[2];
    low0 = c0 < low0 ? c0 : low0;
    low1 = c1 < low1 ? c1 : low1;
    low2 = c2 < low2 ? c2 : low2;
    const std::uint64_t m0 = c0 == nan_key ? 0 : c0, m1 = c1 == nan_key ? 0 : c1, m2 = c2 == nan_key ? 0 : c2;
    high0 = m0 > high0 ? m0 : high0;
    high1 = m1 > high1 ? m1 : high1;
    high2 = m2 > high2 ? m2 : high2;
  }
  const std::array<std::uint64_t, 3> low{low0, low1, low2}, high{high0, high1, high2};
  const bool any_number = low0 != nan_key || low1 != nan_key || low2 != nan_key;
  Aabb bounds = empty_box();
  if (any_number) {
    for (int k = 0; k < 3; ++k) {
      if (low[k] == nan_key) continue;
      const double lo = number_of(low[k]), hi = number_of(high[k]);
      if (k == 0) bounds.min.x = lo, bounds.max.x = hi;
      if (k == 1) bounds.min.y = lo, bounds.max.y = hi;
      if (k == 2) bounds.min.z = lo, bounds.max.z = hi;
    }
  }
  return bounds;
}

// The same without NaN. A zero may come out as -0 where the keys give +0; the bounds only serve
// the extent and its comparisons below, where the two zeros act alike.
Aabb centre_bounds_of(std::span<const PlainItem> run) {
  double low0 = INFINITY, low1 = INFINITY, low2 = INFINITY, high0 = -INFINITY, high1 = -INFINITY, high2 = -INFINITY;
  for (const PlainItem& item : run) {
    // The running value first: each line is one minimum or maximum instruction in place.
    const double c0 = item.centre[0], c1 = item.centre[1], c2 = item.centre[2];
    low0 = low0 < c0 ? low0 : c0;
    low1 = low1 < c1 ? low1 : c1;
    low2 = low2 < c2 ? low2 : c2;
    high0 = high0 > c0 ? high0 : c0;
    high1 = high1 > c1 ? high1 : c1;
    high2 = high2 > c2 ? high2 : c2;
  }
  return Aabb{{low0, low1, low2}, {high0, high1, high2}};
}

// An inner node's bounds are its two children's, joined once both are built: each item's box is
// read once per build instead of once per level. The joined box has the same coordinates as one
// gathered item by item (the smallest and largest numbers, NaN skipped); only which of -0 and +0
// a face lying on a coordinate plane leaves behind may differ, and no test tells them apart.
template <bool Plain, typename Item>
void build_node(std::vector<Node>& nodes, const std::vector<Aabb>& boxes, std::span<Item> run, std::uint32_t first) {
  // A run of at most leaf_size items is a leaf whatever its centroids: their bounds are not
  // needed (every item passes through one such leaf).
  if (run.size() <= leaf_size) {
    nodes.push_back(Node{items_bounds<Plain, Item>(boxes, run), first, static_cast<std::uint32_t>(run.size()), 0});
    return;
  }
  const Aabb centre_bounds = centre_bounds_of(std::span<const Item>(run));
  const auto count = static_cast<std::uint32_t>(run.size());
  const std::size_t index = nodes.size();
  nodes.push_back(Node{empty_box(), first, count, 0});
  const bool inner = count > leaf_size && !(centre_bounds.max.x < centre_bounds.min.x);  // NaN x: no order
  const Vec3 e = centre_bounds.max - centre_bounds.min;
  int axis = 2;
  if (std::fabs(e.y) <= std::fabs(e.x) && std::fabs(e.z) <= std::fabs(e.x))
    axis = 0;
  else if (std::fabs(e.y) >= std::fabs(e.z))
    axis = 1;
  // Every centroid at one place along the widest axis, or too few items: a leaf.
  if (!inner || !(axis_of(e, axis) > 0)) {
    nodes[index].bounds = items_bounds<Plain, Item>(boxes, run);
    return;
  }
  const std::uint32_t mid = count / 2;
  // Ascending centroid coordinate, ties by item index; NaN coordinates go after every number,
  // among themselves by index (an order that is total, so the selection stays within the run).
  auto less = [axis](const Item& a, const Item& b) {
    const auto ca = a.centre[axis], cb = b.centre[axis];
    return ca < cb || (ca == cb && a.index < b.index);
  };
  std::nth_element(run.begin(), run.begin() + mid, run.end(), less);
  build_node<Plain, Item>(nodes, boxes, run.first(mid), first);
  nodes[index].right = static_cast<std::uint32_t>(nodes.size());
  build_node<Plain, Item>(nodes, boxes, run.subspan(mid), first + mid);
  Aabb bounds = nodes[index + 1].bounds;
  grow<Plain>(bounds, nodes[nodes[index].right].bounds);
  nodes[index].bounds = bounds;
}

// The number of nodes a build over `count` items makes when every run splits at its median: one
// for a run of at most leaf_size items, else one plus those of its halves. A build makes no more
// (a run whose centroids cannot be told apart stays a leaf). The runs of one level differ in
// length by at most one, so each level has at most two lengths to remember.
std::size_t most_nodes(std::size_t count) {
  std::map<std::size_t, std::size_t> known;
  const auto nodes = [&](const auto& self, std::size_t c) -> std::size_t {
    if (c <= leaf_size) return 1;
    if (const auto it = known.find(c); it != known.end()) return it->second;
    const std::size_t total = 1 + self(self, c / 2) + self(self, c - c / 2);
    known.emplace(c, total);
    return total;
  };
  return nodes(nodes, count);
}

}  // namespace

Aabb empty_box() { return Aabb{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}}; }

bool boxes_meet(const Aabb& q, const Aabb& b) {
  return q.max.x >= b.min.x && b.max.x >= q.min.x && q.max.y >= b.min.y && b.max.y >= q.min.y &&
         q.max.z >= b.min.z && b.max.z >= q.min.z;
}

Bvh Bvh::build(std::span<const std::array<Vec3, 3>> triangles) {
  if (triangles.size() >= 0xFFFFFFFFu) orvalinth::fault("bvh: more triangles than u32 indices can address");
  Bvh out;
  const std::size_t n = triangles.size();
  // Room for every node the build can make, so that the list is never moved while it grows. The
  // median splits stop at runs of 8 or fewer, which leaves hold 4 to 8 items, up to n / 2 nodes in
  // all; 2 floor(n / 8) + 2, the count of full leaves, falls short of most meshes and made the
  // list move once, copying every node made so far.
  out.nodes.reserve(most_nodes(n));
  out.order.reserve(n);
  // First the plain form: boxes and centroids as numbers, NaN noted on the way (a sum of every
  // coordinate is NaN when one of them is, and where infinities of both signs meet; either sends
  // the build to the keyed form, which gives the same tree wherever both can be used).
  out.boxes.reserve(n);
  {
    std::vector<PlainItem> items;
    items.reserve(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& t = triangles[i];
      Aabb box{t[0], t[0]};
      grow<true>(box, t[1], t[1]);
      grow<true>(box, t[2], t[2]);
      const Vec3 c = (t[0] + t[1] + t[2]) / 3.0;
      sum += (box.min.x + box.max.x) + (box.min.y + box.max.y) + (box.min.z + box.max.z) + (c.x + c.y + c.z);
      out.boxes.push_back(box);
      items.push_back(PlainItem{{c.x, c.y, c.z}, static_cast<std::uint32_t>(i)});
    }
    if (!std::isnan(sum)) {
      build_node<true, PlainItem>(out.nodes, out.boxes, items, 0);
      for (const auto& item : items) out.order.push_back(item.index);
      return out;
    }
  }
  out.boxes.clear();
  std::vector<KeyItem> items;
  items.reserve(n);
  for (const auto& t : triangles) {
    Aabb box = empty_box();
    for (const Vec3& p : t) grow<false>(box, p, p);
    const Vec3 c = (t[0] + t[1] + t[2]) / 3.0;
    items.push_back(KeyItem{{key_of(c.x), key_of(c.y), key_of(c.z)}, static_cast<std::uint32_t>(out.boxes.size())});
    out.boxes.push_back(box);
  }
  build_node<false, KeyItem>(out.nodes, out.boxes, items, 0);
  for (const auto& item : items) out.order.push_back(item.index);
  return out;
}

std::vector<std::uint32_t> Bvh::overlapping(const Aabb& query) const {
  std::vector<std::uint32_t> found;
  if (boxes.empty()) return found;
  std::vector<std::uint32_t> stack;
  stack.reserve(64);
  stack.push_back(0);
  while (!stack.empty()) {
    const Node& node = nodes[stack.back()];
    if (!boxes_meet(query, node.bounds)) {
      stack.pop_back();
      continue;
    }
    if (node.right != 0) {
      stack.back() += 1;
      stack.push_back(node.right);
      continue;
    }
    stack.pop_back();
    for (std::uint32_t k = node.first; k < node.first + node.count; ++k)
      if (boxes_meet(query, boxes[order[k]])) found.push_back(order[k]);
  }
  return found;
}

}  // namespace orvalinth_dravelmont::bvh
