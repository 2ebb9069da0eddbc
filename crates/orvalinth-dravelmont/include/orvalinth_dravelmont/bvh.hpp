#pragma once
// A static bounding-volume hierarchy over the triangles of a mesh, built once and asked which
// triangles' boxes meet a query box. Items are triangle indices (u32) into the list it was built
// from. Nodes are stored in pre-order: a node, its whole left subtree, then its right subtree, so
// the left child of an inner node n is node n + 1 and `right` names the other one; `right` 0 marks
// a leaf (the root, node 0, is never a right child). Every node covers a contiguous run of `order`.
//
// A built hierarchy is read-only; any number of threads may query it at once.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont::bvh {

using orvalinth::math::Aabb;
using orvalinth::math::Vec3;

struct Node {
  Aabb bounds;              // union of the boxes of the node's items
  std::uint32_t first = 0;  // start of the node's run in `order`
  std::uint32_t count = 0;  // length of the run (an inner node keeps its whole subtree's run)
  std::uint32_t right = 0;  // index of the right child; 0 for a leaf
};

// The box of nothing: minimum +infinity, maximum -infinity.
Aabb empty_box();

// Box tests shared by every walker of the hierarchy: closed (touching boxes meet) and false on NaN.
bool boxes_meet(const Aabb& a, const Aabb& b);

class Bvh {
 public:
  // The hierarchy over the triangles (three corners each); the triangles are not kept. Leaves
  // hold at most 8 items unless their centroids cannot be separated along the widest axis. At most
  // 2^32 - 1 triangles.
  static Bvh build(std::span<const std::array<Vec3, 3>> triangles);

  // The items whose boxes meet `query`, each once, right subtrees before left ones and within a
  // leaf in the sequence of `order`.
  std::vector<std::uint32_t> overlapping(const Aabb& query) const;

  std::vector<Node> nodes;
  std::vector<Aabb> boxes;
  std::vector<std::uint32_t> order;
};

}  // namespace orvalinth_dravelmont::bvh
