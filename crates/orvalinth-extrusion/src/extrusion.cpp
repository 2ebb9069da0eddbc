/*
 * Maps profile points into space and evaluates the walls swept from them. Extrusion::place is the
 * single map from profile coordinates and height fraction to a position; size and Wall::point both
 * go through it, and Wall::normal takes differences of Wall::point. Along a wall, the whole part
 * of u picks the segment and the rest is the parameter within it. A Wall keeps only a pointer to
 * its extrusion, which must outlive it.
 */
#include "orvalinth_extrusion/extrusion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalinth_extrusion {

namespace {

constexpr double degree = 0.017453292519943295;

}  // namespace

// Scales first, then twists about the profile origin, then applies the frame. With an end scale of
// 3 and a twist of 90, v = 0.5 doubles the coordinate and turns it by 45 degrees.
Vec3 Extrusion::place(double px, double py, double v) const noexcept {
  const double qx = px * (1 + (end_scale.x - 1) * v);
  const double qy = py * (1 + (end_scale.y - 1) * v);
  const double theta = twist * v * degree;
  const double c = std::cos(theta), s = std::sin(theta);
  const double x = qx * c - qy * s;
  const double y = qx * s + qy * c;
  return x_axis * x + y_axis * y + origin + extrusion_vector * v;
}

double Extrusion::size() const noexcept {
  constexpr double largest = std::numeric_limits<double>::max();
  Vec3 lo{largest, largest, largest}, hi{-largest, -largest, -largest};
  for (const RationalBezier& segment : outer) {
    for (const Vec3& p : segment.points) {
      for (double v : {0.0, 1.0}) {
        const Vec3 q = place(p.x, p.y, v);
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
      }
    }
  }
  const Vec3 d = hi - lo;
  return std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-9);
}

std::vector<RationalBezier> polygon(const std::vector<Vec2>& points) {
  std::vector<RationalBezier> ring;
  ring.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec2 a = points[i];
    const Vec2 b = points[(i + 1) % points.size()];
    // Inner control points at the thirds make the parameter run evenly along the side.
    const Vec2 h = (b - a) * 0.3333333333333333;
    const Vec2 p1 = a + h, p2 = a + h + h;
    ring.push_back({{Vec3{a.x, a.y, 0}, Vec3{p1.x, p1.y, 0}, Vec3{p2.x, p2.y, 0}, Vec3{b.x, b.y, 0}}, {1, 1, 1, 1}});
  }
  return ring;
}

Wall::Wall(std::vector<RationalBezier> segments, const Extrusion& extrusion, bool closed)
    : segments_(std::move(segments)), extrusion_(&extrusion), closed_(closed) {}

// Needs at least one segment. With four segments, u = 4 is the end of the last one (3, 1) on an
// open wall but wraps to (0, 0) on a closed one.
std::pair<std::size_t, double> segment_at(std::size_t count, bool closed, double u) {
  const double n = static_cast<double>(count);
  double s;
  if (closed) {
    s = std::fmod(u, n);
    if (s < 0) s += n;
  } else {
    s = std::clamp(u, 0.0, n);
  }
  const double whole = std::floor(s);
  std::size_t i = whole > 0 ? static_cast<std::size_t>(std::fmin(whole, n)) : 0;
  i = std::min(i, count - 1);
  return {i, s - static_cast<double>(i)};
}

Vec3 Wall::point(double u, double v) const {
  const auto [i, t] = segment_at(segments_.size(), closed_, u);
  const Vec3 p = segments_[i].point(t);
  return extrusion_->place(p.x, p.y, v);
}

Vec3 Wall::normal(double u, double v) const {
  const double n = static_cast<double>(segments_.size());
  const double h = 1e-5 * n + 1e-9;
  // Moving the centre inwards keeps both difference probes inside the wall, where clamping or
  // wrapping would spoil the slope.
  u = std::clamp(u, h, n - h);
  v = std::clamp(v, 1e-5, 0.99999);
  const Vec3 du = point(u + h, v) - point(u - h, v);
  const Vec3 dv = point(u, v + 1e-5) - point(u, v - 1e-5);
  const Vec3 normal = du.cross(dv);
  const double length = normal.length();
  return length > 1e-30 ? normal / length : Vec3{0, 0, 1};
}

std::optional<orvalinth_brep::trimmed::Derivatives> Wall::derivatives(double, double) const { return std::nullopt; }

orvalinth_brep::trimmed::ParamDomain Wall::param_domain() const {
  return {{0.0, static_cast<double>(segments_.size())}, {0.0, 1.0}};
}

}  // namespace orvalinth_extrusion
