#pragma once
// Cameras of a line drawing: orbit views that frame a box, exact projection of cubic rational
// Bezier segments and polylines onto the image plane (cut at a near plane under perspective).
// Angles are in degrees. Everything here is a pure function of its arguments.

#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth_svg::camera {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// A camera looking from `eye` at `target`. right, up and forward are orthonormal with
// up = right x forward: seen from the eye, right points right and up points up.
struct Camera {
  bool perspective = false;
  double fov = 0;  // full field of view in degrees, read only under perspective
  Vec3 eye{0, 0, 0};
  Vec3 target{0, 0, 0};
  Vec3 right{1, 0, 0};
  Vec3 up{0, 0, 1};
  Vec3 forward{0, 1, 0};

  // `hint` is the approximate up direction.
  static Camera looking(const Vec3& eye, const Vec3& target, const Vec3& hint, bool perspective, double fov);

  // 0.001 of the distance from the eye to the target (at least 1e-9).
  double near_distance() const;

  // The image-plane segment (z = 0) of a segment: exact while every control point lies in front
  // of the eye; perspective weights are multiplied by depth.
  RationalBezier map(const RationalBezier& segment) const;

  // The image segments of the part of a segment in front of the near plane, in curve order.
  std::vector<RationalBezier> page_curve(const RationalBezier& segment) const;

  // The perspective steps of page_curve: cut at the near plane, then map each front piece,
  // halving a piece (at most 12 levels) while an inner weight of its image is `near` or less.
  void in_front(const RationalBezier& segment, unsigned depth, std::vector<RationalBezier>& out, double near) const;
  void map_positive(const RationalBezier& segment, unsigned depth, std::vector<RationalBezier>& out,
                    double near) const;

  // Image polylines of a polyline: one under orthographic projection (none for fewer than two
  // points), one per run in front of the near plane under perspective.
  std::vector<std::vector<Vec2>> page_polyline(const std::vector<Vec3>& points) const;
};

// An orbit view: azimuth about the up axis and elevation above the horizontal plane.
struct View {
  double azimuth = -50;
  double elevation = 28;
  double fov = 0;      // > 0: perspective with this full field of view; otherwise orthographic
  bool y_up = false;   // Y is up; otherwise Z

  // The camera that frames the box with corners lo and hi.
  Camera camera_for(const Vec3& lo, const Vec3& hi) const;
};

}  // namespace orvalinth_svg::camera
