#pragma once
// A static tree of boxes over a set of points, for the weld's "which points lie near this segment
// / this point" questions. It is built by median splits (no hashing, so coordinates read from
// files cannot crowd it), its shape depends only on the points and their order, and queries
// visit every point whose leaf box lies within the query's reach (a superset of the points
// within that reach: callers apply their exact distance tests).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_brep::solid {

class PointTree {
 public:
  using Vec3 = orvalinth::math::Vec3;

  PointTree() = default;
  // Keeps the finite points of `points` (a point with a NaN or infinite coordinate is never
  // within any distance of another, so no query needs it).
  explicit PointTree(std::span<const Vec3> points);

  std::size_t size() const { return points_.size(); }
  std::size_t node_count() const { return nodes_.size(); }

  // Calls visit(p) for every kept point in a leaf whose box, grown by r on every side, the
  // segment a-b crosses: every point within r of the segment among them. Nothing for a segment
  // with a non-finite end.
  template <class Visit>
  void near_segment(const Vec3& a, const Vec3& b, double r, Visit&& visit) const {
    if (nodes_.empty() || !finite(a) || !finite(b)) return;
    const Slabs slabs(a, b);
    // A child whose box, grown by r, lies wholly on the far side of the segment's box along its
    // parent's split axis is one `meets` turns down (the same comparison, of the same numbers),
    // and so is every box below it (each within its parent's): told by that one comparison,
    // and the walk starts at the deepest node the segment does not leave that way. The leaves
    // visited, and their order, are the walk's from the root.
    const auto far_right = [&](const Node& n) {
      const int c = static_cast<int>(n.axis);
      return slabs.hi[c] < nodes_[n.left + 1].lo[c] - r;
    };
    const auto far_left = [&](const Node& n) {
      const int c = static_cast<int>(n.axis);
      return slabs.lo[c] > nodes_[n.left].hi[c] + r;
    };
    walk_pruned(
        start_below(far_left, far_right), [&](const Node& n) { return slabs.meets(n, r); }, far_left, far_right,
        visit);
  }

  // When node `node` is a leaf: for each of its points p, calls visit(place, q) for every point q
  // that near_point(p, r, ...) visits (place: where p stood in the span the tree was made from),
  // in no set order. The leaves a query from any of the leaf's points can reach (those whose box
  // grown by r meets the leaf's box) are found by one walk, then each point takes those whose
  // grown box holds it, as near_point's walk does. Calling it for every node answers a query from
  // every point for a fraction of the walks.
  template <class Visit>
  void near_points_of(std::size_t node, double r, Visit&& visit) const {
    std::vector<std::uint32_t> reached;
    near_points_of(node, r, reached, visit);
  }
  // As near_points_of(node, r, visit), keeping the leaves reached in `reached` (emptied first),
  // which a caller walking many leaves passes again rather than having a list made for each.
  template <class Visit>
  void near_points_of(std::size_t node, double r, std::vector<std::uint32_t>& reached, Visit&& visit) const {
    reached.clear();
    if (node >= nodes_.size() || nodes_[node].left != 0) return;
    const Node& leaf = nodes_[node];
    // As near_segment's walk: a child turned down along its parent's split axis (the same
    // comparison the box test makes there) is passed over with everything below it.
    const auto far_right = [&](const Node& n) {
      const int c = static_cast<int>(n.axis);
      return !(nodes_[n.left + 1].lo[c] - r <= leaf.hi[c]);
    };
    const auto far_left = [&](const Node& n) {
      const int c = static_cast<int>(n.axis);
      return !(nodes_[n.left].hi[c] + r >= leaf.lo[c]);
    };
    std::uint32_t stack[64];
    std::size_t top = 0;
    stack[top++] = start_below(far_left, far_right);
    while (top > 0) {
      const std::uint32_t k = stack[--top];
      const Node& n = nodes_[k];
      if (!(n.lo.x - r <= leaf.hi.x && n.hi.x + r >= leaf.lo.x && n.lo.y - r <= leaf.hi.y &&
            n.hi.y + r >= leaf.lo.y && n.lo.z - r <= leaf.hi.z && n.hi.z + r >= leaf.lo.z))
        continue;
      if (n.left == 0) {
        reached.push_back(k);
      } else {
        if (!far_right(n)) stack[top++] = n.left + 1;
        if (!far_left(n)) stack[top++] = n.left;
      }
    }
    for (std::uint32_t i = leaf.begin; i < leaf.end; ++i) {
      const Vec3& c = points_[i];
      for (const std::uint32_t k : reached) {
        const Node& n = nodes_[k];
        if (c.x >= n.lo.x - r && c.x <= n.hi.x + r && c.y >= n.lo.y - r && c.y <= n.hi.y + r && c.z >= n.lo.z - r &&
            c.z <= n.hi.z + r)
          for (std::uint32_t j = n.begin; j < n.end; ++j) visit(std::size_t{places_[i]}, points_[j]);
      }
    }
  }

  // Calls visit(p) for every kept point in a leaf whose box, grown by r, holds c.
  template <class Visit>
  void near_point(const Vec3& c, double r, Visit&& visit) const {
    if (nodes_.empty() || !finite(c)) return;
    walk(
        [&](const Node& n) {
          return c.x >= n.lo.x - r && c.x <= n.hi.x + r && c.y >= n.lo.y - r && c.y <= n.hi.y + r &&
                 c.z >= n.lo.z - r && c.z <= n.hi.z + r;
        },
        visit);
  }

 private:
  struct Node {
    Vec3 lo, hi;
    std::uint32_t begin = 0, end = 0;
    std::uint32_t left = 0;  // the first of two children (left + 1 the second); 0 for a leaf
    std::uint32_t axis = 0;  // the axis the points were split along (0, 1, 2), above the leaves
  };

  // The segment a-b, set up to be tested against many boxes: whether it crosses a box grown by
  // r on every side (clipping t in [0, 1] against the box's three slabs).
  struct Slabs {
    double a[3], d[3], inverse[3];
    double lo[3], hi[3];  // the segment's box
    Slabs(const Vec3& from, const Vec3& to) {
      for (int c = 0; c < 3; ++c) {
        a[c] = from[c];
        d[c] = to[c] - from[c];
        inverse[c] = d[c] == 0 ? 0.0 : 1.0 / d[c];
        lo[c] = from[c] < to[c] ? from[c] : to[c];
        hi[c] = from[c] < to[c] ? to[c] : from[c];
      }
    }
    bool meets(const Node& n, double r) const {
      // Most boxes lie clear of the segment's own box: told by comparisons alone.
      // A box that holds the segment's own box meets it (what the clipping below would find: on
      // every axis the segment's t range lies within the slab's); most boxes above the leaves do.
      bool holds = true;
      for (int c = 0; c < 3; ++c) {
        const double grown_lo = n.lo[c] - r, grown_hi = n.hi[c] + r;
        if (hi[c] < grown_lo || lo[c] > grown_hi) return false;
        holds = holds && lo[c] >= grown_lo && hi[c] <= grown_hi;
      }
      if (holds) return true;
      double t0 = 0, t1 = 1;
      for (int c = 0; c < 3; ++c) {
        const double lo = n.lo[c] - r, hi = n.hi[c] + r, ac = a[c];
        if (d[c] == 0) {
          if (ac < lo || ac > hi) return false;
          continue;
        }
        double ta = (lo - ac) * inverse[c], tb = (hi - ac) * inverse[c];
        if (ta > tb) std::swap(ta, tb);
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
        if (t0 > t1) return false;
      }
      return true;
    }
  };

  struct Job {
    std::uint32_t node, begin, end;
  };
  // A kept point and its place in the span the tree is made from, while the tree is grown.
  struct Kept {
    Vec3 p;
    std::uint32_t place;
  };

  static bool finite(const Vec3& p);
  void build();
  void grow(std::vector<Node>& nodes, Job root, std::uint32_t deferred, std::vector<Job>* later);

  // The node to start a walk at: from the root down, while one child is turned down (a far side)
  // the other is taken. The node where both may be needed, or a leaf.
  template <class FarLeft, class FarRight>
  std::uint32_t start_below(FarLeft&& far_left, FarRight&& far_right) const {
    std::uint32_t k = 0;
    for (;;) {
      const Node& n = nodes_[k];
      if (n.left == 0) return k;
      if (far_right(n))
        k = n.left;
      else if (far_left(n))
        k = n.left + 1;
      else
        return k;
    }
  }

  // Visits the kept points of every leaf below node `start` whose nodes on the way `meets`,
  // passing over the children a far-side test turns down.
  template <class Meets, class FarLeft, class FarRight, class Visit>
  void walk_pruned(std::uint32_t start, Meets&& meets, FarLeft&& far_left, FarRight&& far_right,
                   Visit&& visit) const {
    std::uint32_t stack[64];
    std::size_t top = 0;
    stack[top++] = start;
    while (top > 0) {
      const Node& n = nodes_[stack[--top]];
      if (!meets(n)) continue;
      if (n.left == 0) {
        for (std::uint32_t i = n.begin; i < n.end; ++i) visit(points_[i]);
      } else {
        // Median splits keep the depth near log2(n / leaf), far below the stack's room.
        if (!far_right(n)) stack[top++] = n.left + 1;
        if (!far_left(n)) stack[top++] = n.left;
      }
    }
  }

  // walk_pruned() from the root, turning no child down by its side.
  template <class Meets, class Visit>
  void walk(Meets&& meets, Visit&& visit) const {
    const auto never = [](const Node&) { return false; };
    walk_pruned(0, meets, never, never, visit);
  }

  std::vector<Vec3> points_;
  std::vector<std::uint32_t> places_;  // per point, its place in the span the tree was made from
  std::vector<Kept> kept_;             // the points with their places while the tree is grown
  std::vector<Node> nodes_;
};

}  // namespace orvalinth_brep::solid
