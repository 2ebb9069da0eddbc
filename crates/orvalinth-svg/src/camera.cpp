/*
 * Builds camera frames and projects rational cubics and polylines onto the image plane.
 * View::camera_for places the eye around a box and leaves the axes to Camera::looking; the
 * projections read those axes. A curve enters through page_curve, which goes straight to map when
 * orthographic. Under perspective in_front first cuts it at the near plane, and map_positive
 * halves the front pieces. Polylines are cut at the same near distance, edge by edge.
 */
#include "orvalinth_svg/camera.hpp"

#include <algorithm>
#include <cmath>

namespace orvalinth_svg::camera {

namespace {

constexpr double degree = 0.017453292519943295;

Vec3 unit_or(const Vec3& v, const Vec3& fallback) {
  const double length = v.length();
  return length > 1e-30 ? v / length : fallback;
}

// h(t): the Bernstein combination of the control values.
double bernstein(const std::array<double, 4>& g, double t) {
  const double s = 1 - t;
  return s * s * s * g[0] + 3 * s * s * t * g[1] + 3 * s * t * t * g[2] + t * t * t * g[3];
}

}  // namespace

Camera Camera::looking(const Vec3& eye, const Vec3& target, const Vec3& hint, bool perspective, double fov) {
  Camera c;
  c.perspective = perspective;
  c.fov = fov;
  c.eye = eye;
  c.target = target;
  c.forward = unit_or(target - eye, {0, 1, 0});
  const Vec3 across = c.forward.cross(hint);
  if (across.length() > 1e-30) {
    c.right = across / across.length();
  } else {
    // The hint is parallel to the view direction and gives no sideways direction, so the world
    // axis least aligned with forward replaces it. For forward (0, 0, 1) that is x, and right
    // becomes (0, 1, 0).
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int best = 0;
    for (int k = 1; k < 3; ++k) {
      if (std::abs(c.forward.dot(axes[k])) < std::abs(c.forward.dot(axes[best]))) best = k;
    }
    c.right = unit_or(c.forward.cross(axes[best]), {1, 0, 0});
  }
  c.up = c.right.cross(c.forward);
  return c;
}

double Camera::near_distance() const { return 0.001 * std::max((target - eye).length(), 1e-9); }

RationalBezier Camera::map(const RationalBezier& segment) const {
  RationalBezier m;
  const double k = perspective ? 1 / std::tan(fov * degree / 2) : 1;
  for (int i = 0; i < 4; ++i) {
    const Vec3 d = segment.points[i] - eye;
    if (perspective) {
      const double z = forward.dot(d);
      m.points[i] = {k * right.dot(d) / z, k * up.dot(d) / z, 0};
      // The weight takes back the depth that the point was divided by, so the homogeneous point
      // stays linear in the control point and the image is an exact rational cubic.
      m.weights[i] = segment.weights[i] * z;
    } else {
      m.points[i] = {right.dot(d), up.dot(d), 0};
      m.weights[i] = segment.weights[i];
    }
  }
  return m;
}

std::vector<RationalBezier> Camera::page_curve(const RationalBezier& segment) const {
  std::vector<RationalBezier> out;
  if (!perspective) {
    out.push_back(map(segment));
  } else {
    in_front(segment, 0, out, near_distance());
  }
  return out;
}

void Camera::in_front(const RationalBezier& segment, unsigned depth, std::vector<RationalBezier>& out,
                      double near) const {
  std::array<double, 4> g;
  // Bernstein coefficients of weight times distance past the near plane. With a positive
  // denominator, their sum is positive just where the curve is in front.
  for (int i = 0; i < 4; ++i) g[i] = segment.weights[i] * (forward.dot(segment.points[i] - eye) - near);
  auto front = [&](double t) { return bernstein(g, t) > 0; };
  std::vector<double> cuts{0};
  for (int k = 0; k < 64; ++k) {
    double lo = k / 64.0, hi = (k + 1) / 64.0;
    if (front(lo) == front(hi)) continue;
    const bool lo_front = front(lo);
    for (int step = 0; step < 40; ++step) {
      const double mid = (lo + hi) / 2;
      if (front(mid) != lo_front) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    cuts.push_back((lo + hi) / 2);
  }
  cuts.push_back(1);
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const double a = cuts[i], b = cuts[i + 1];
    // The cuts lie on the plane up to rounding, where either sign may come out, so the middle of
    // each piece decides.
    if (front((a + b) / 2)) map_positive(segment.subsegment(a, b), depth, out, near);
  }
}

void Camera::map_positive(const RationalBezier& segment, unsigned depth, std::vector<RationalBezier>& out,
                          double near) const {
  const RationalBezier m = map(segment);
  // An inner control point can lie behind the eye while the curve itself is in front, which makes
  // its image weight zero or negative. Halving draws the control points towards the curve; at
  // depth 12 the piece is kept as it is.
  if (depth <= 11 && (m.weights[1] <= near || m.weights[2] <= near)) {
    map_positive(segment.subsegment(0, 0.5), depth + 1, out, near);
    map_positive(segment.subsegment(0.5, 1), depth + 1, out, near);
    return;
  }
  out.push_back(m);
}

std::vector<std::vector<Vec2>> Camera::page_polyline(const std::vector<Vec3>& points) const {
  std::vector<std::vector<Vec2>> out;
  if (!perspective) {
    if (points.size() < 2) return out;
    std::vector<Vec2> line;
    line.reserve(points.size());
    for (const Vec3& p : points) line.push_back({right.dot(p - eye), up.dot(p - eye)});
    out.push_back(std::move(line));
    return out;
  }
  const double n = near_distance();
  const double k = 1 / std::tan(fov * degree / 2);
  auto depth = [&](const Vec3& p) { return forward.dot(p - eye); };
  struct Entry {
    Vec3 point;
    bool front;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool front = depth(points[i]) > n;
    if (i > 0 && front != entries.back().front) {
      const Vec3 p0 = points[i - 1], p1 = points[i];
      // Depth is linear along the edge: depths 3 and -1 with n = 1 give s = 0.5. The nudge then
      // moves s towards the front end, so that the new point passes the z > n test below.
      double s = (n - depth(p0)) / (depth(p1) - depth(p0));
      s += entries.back().front ? -1e-9 : 1e-9;
      s = std::clamp(s, 0.0, 1.0);
      entries.push_back({p0 + (p1 - p0) * s, true});
    }
    entries.push_back({points[i], front});
  }
  std::vector<Vec2> run;
  auto finish = [&] {
    if (run.size() >= 2) out.push_back(run);
    run.clear();
  };
  for (const Entry& e : entries) {
    if (!e.front) {
      finish();
      continue;
    }
    const double z = depth(e.point);
    if (!(z > n)) continue;
    const Vec3 d = e.point - eye;
    run.push_back({k * right.dot(d) / z, k * up.dot(d) / z});
  }
  finish();
  return out;
}

Camera View::camera_for(const Vec3& lo, const Vec3& hi) const {
  const Vec3 c = (lo + hi) / 2.0;
  const double a = azimuth * degree, e = elevation * degree;
  Vec3 d, hint;
  if (y_up) {
    d = {std::cos(e) * std::cos(a), std::sin(e), -std::cos(e) * std::sin(a)};
    hint = {0, 1, 0};
  } else {
    d = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
    hint = {0, 0, 1};
  }
  // Within about 2.6 degrees of the up axis the hint is almost parallel to the view. The
  // horizontal azimuth direction takes over, negated from above, which keeps the page's up in line
  // with that of nearby views.
  if (std::abs(d.dot(hint)) > 0.999) {
    const bool above = d.dot(hint) > 0;
    hint = y_up ? Vec3{std::cos(a), 0, -std::sin(a)} : Vec3{std::cos(a), std::sin(a), 0};
    if (above) hint = -hint;
  }
  if (fov > 0) {
    const double r = std::max((hi - lo).length() / 2, 1e-9) * 1.1;
    // At this distance the view cone touches the sphere of radius r around the box centre. A field
    // of view of 60 degrees gives 2r.
    const double distance = r / std::sin(fov * degree / 2);
    return Camera::looking(c + d * distance, c, hint, true, fov);
  }
  return Camera::looking(c + d, c, hint, false, fov);
}

}  // namespace orvalinth_svg::camera
