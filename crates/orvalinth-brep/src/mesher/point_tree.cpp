// The weld's tree of point boxes: median splits along the box's longest side.
#include "orvalinth_brep/point_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/threads.hpp"

namespace orvalinth_brep::solid {

namespace {

constexpr std::uint32_t leaf_size = 8;

}  // namespace

PointTree::PointTree(std::span<const Vec3> points) {
  kept_.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    if (finite(points[i]) && kept_.size() < std::numeric_limits<std::uint32_t>::max() &&
        i < std::numeric_limits<std::uint32_t>::max())
      kept_.push_back({points[i], static_cast<std::uint32_t>(i)});
  if (!kept_.empty()) {
    nodes_.reserve(2 * (kept_.size() / leaf_size + 1));
    nodes_.emplace_back();
    build();
  }
  points_.resize(kept_.size());
  places_.resize(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    points_[i] = kept_[i].p;
    places_[i] = kept_[i].place;
  }
  kept_ = {};
}

bool PointTree::finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Fills node `root.node` of `nodes` with the box of its points and splits nodes until their points
// fit a leaf. A node of at most `deferred` points (past the root) is left unfilled and handed to
// `later` instead.
void PointTree::grow(std::vector<Node>& nodes, Job root, std::uint32_t deferred, std::vector<Job>* later) {
  std::vector<Job> jobs{root};
  while (!jobs.empty()) {
    const Job job = jobs.back();
    jobs.pop_back();
    if (later != nullptr && job.node != root.node && job.end - job.begin <= deferred) {
      later->push_back(job);
      continue;
    }
    Vec3 lo = kept_[job.begin].p, hi = lo;
    // The points are finite: plain comparisons give the box.
    for (std::uint32_t i = job.begin + 1; i < job.end; ++i) {
      const Vec3& p = kept_[i].p;
      lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
      hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
    }
    {
      Node& n = nodes[job.node];
      n.lo = lo;
      n.hi = hi;
      n.begin = job.begin;
      n.end = job.end;
      n.left = 0;
    }
    if (job.end - job.begin <= leaf_size) continue;
    const Vec3 extent = hi - lo;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
    const std::uint32_t mid = job.begin + (job.end - job.begin) / 2;
    // The comparisons look at the points alone, so their places ride along without changing
    // where any point ends up.
    std::nth_element(kept_.begin() + job.begin, kept_.begin() + mid, kept_.begin() + job.end,
                     [axis](const Kept& p, const Kept& q) { return p.p[axis] < q.p[axis]; });
    const auto left = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    nodes.emplace_back();
    nodes[job.node].left = left;
    nodes[job.node].axis = static_cast<std::uint32_t>(axis);
    jobs.push_back({left + 1, mid, job.end});
    jobs.push_back({left, job.begin, mid});
  }
}

// Fills the root (node 0) and splits nodes until their points fit a leaf. On a shared run's
// workers a large tree's top is split here and its subtrees grown side by side, each into nodes
// of its own, then joined: the same splits over the same points, so the same tree but for the
// numbering of its nodes, which no query depends on.
void PointTree::build() {
  constexpr std::size_t parallel_from = std::size_t{1} << 14;
  if (orvalinth::SharedWork::current() == nullptr || kept_.size() < parallel_from) {
    grow(nodes_, {0, 0, static_cast<std::uint32_t>(kept_.size())}, 0, nullptr);
    return;
  }
  std::vector<Job> subtrees;
  grow(nodes_, {0, 0, static_cast<std::uint32_t>(kept_.size())},
       static_cast<std::uint32_t>(kept_.size() / 16), &subtrees);
  std::vector<std::vector<Node>> grown(subtrees.size());
  orvalinth::parallel_for(subtrees.size(), [&](std::size_t k) {
    grown[k].emplace_back();
    grow(grown[k], {0, subtrees[k].begin, subtrees[k].end}, 0, nullptr);
  });
  for (std::size_t k = 0; k < subtrees.size(); ++k) {
    // Node 0 of the subtree takes its place in the top; the others follow the nodes so far.
    const auto shift = static_cast<std::uint32_t>(nodes_.size() - 1);
    const auto place = [&](Node n) {
      if (n.left != 0) n.left += shift;
      return n;
    };
    nodes_[subtrees[k].node] = place(grown[k][0]);
    for (std::size_t i = 1; i < grown[k].size(); ++i) nodes_.push_back(place(grown[k][i]));
  }
}

}  // namespace orvalinth_brep::solid
