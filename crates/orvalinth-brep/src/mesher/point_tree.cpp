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
    for (std::uint32_t i = job.begin + 1; i < job.end; ++i) {
      const Vec3& p = points_[i];
      lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
      hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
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

bool PointTree::segment_meets(const Node& n, const Vec3& a, const Vec3& b, double r) {
  double t0 = 0, t1 = 1;
  for (int c = 0; c < 3; ++c) {
    const double lo = n.lo[c] - r, hi = n.hi[c] + r, ac = a[c], dc = b[c] - a[c];
    if (dc == 0) {
      if (ac < lo || ac > hi) return false;
      continue;
    }
    double ta = (lo - ac) / dc, tb = (hi - ac) / dc;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::fmax(t0, ta);
    t1 = std::fmin(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

}  // namespace orvalinth_brep::solid
