// The weld's tree of point boxes: median splits along the box's longest side.
#include "orvalinth_brep/point_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalinth_brep::solid {

namespace {

constexpr std::uint32_t leaf_size = 8;

}  // namespace

PointTree::PointTree(std::span<const Vec3> points) {
  points_.reserve(points.size());
  for (const Vec3& p : points)
    if (finite(p) && points_.size() < std::numeric_limits<std::uint32_t>::max()) points_.push_back(p);
  if (points_.empty()) return;
  nodes_.reserve(2 * (points_.size() / leaf_size + 1));
  nodes_.emplace_back();
  build();
}

bool PointTree::finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Fills the root (node 0) and splits nodes until their points fit a leaf.
void PointTree::build() {
  struct Job {
    std::uint32_t node, begin, end;
  };
  std::vector<Job> jobs{{0, 0, static_cast<std::uint32_t>(points_.size())}};
  while (!jobs.empty()) {
    const Job job = jobs.back();
    jobs.pop_back();
    Vec3 lo = points_[job.begin], hi = lo;
    // The points are finite: plain comparisons give the box.
    for (std::uint32_t i = job.begin + 1; i < job.end; ++i) {
      const Vec3& p = points_[i];
      lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
      hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
    }
    {
      Node& n = nodes_[job.node];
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
    std::nth_element(points_.begin() + job.begin, points_.begin() + mid, points_.begin() + job.end,
                     [axis](const Vec3& p, const Vec3& q) { return p[axis] < q[axis]; });
    const auto left = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    nodes_.emplace_back();
    nodes_[job.node].left = left;
    jobs.push_back({left + 1, mid, job.end});
    jobs.push_back({left, job.begin, mid});
  }
}

}  // namespace orvalinth_brep::solid
