#pragma once
// A closed planar section swept along a helix about an axis: the section's x is the distance from
// the axis, its y the height along it. Every cubic piece of the section's outline becomes a row of
// side faces, NURBS of degree 3 across the section and 5 along the helix (each spanning at most
// 90 degrees of turning), and two planar caps close the ends.

#include <cstddef>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::coil {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using profile::Profile;

using Coiled = orvalinth::Result<TrimmedBrep, BuildError>;

// The most turns a coil takes: each turn is eight stations of faces.
inline constexpr double most_turns = 125000;

// The helix: a point p turns right-handedly about the axis by t while rising rise t along it.
struct Helix {
  Vec3 origin;
  Vec3 direction;  // unit
  double rise = 0;   // per radian
  double angle = 0;  // the whole turning
  std::size_t stations = 1;

  // The angle of station k (the last is the whole angle itself).
  double at(std::size_t k) const;
  // The vector v turned about the direction by t.
  Vec3 turn(const Vec3& v, double t) const;
  // The point p carried along the helix by t, and its first and second derivatives.
  Vec3 point(const Vec3& p, double t) const;
  // The piece carried to station k (unchanged at 0), weights kept.
  RationalBezier moved(const RationalBezier& piece, std::size_t k) const;
  // Control points of the degree-5 path of p from station a to station b: 5 (b - a) + 1.
  std::vector<Vec3> spline(const Vec3& p, std::size_t a, std::size_t b) const;
  // 2 (b - a) + 1 points on that path: its start, then each interval's middle and end.
  std::vector<Vec3> samples(const Vec3& p, std::size_t a, std::size_t b) const;
};

// The section swept along the helix about the axis (a point, a direction) rising by `pitch` a
// turn, for `turns` turns (positive, at most most_turns).
Coiled coil(const Profile& section, const Vec3& axis_point, const Vec3& axis_direction, double pitch, double turns);

}  // namespace orvalinth_dravelmont::coil
