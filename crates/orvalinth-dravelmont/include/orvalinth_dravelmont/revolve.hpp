#pragma once
// Revolving a planar profile about an axis in space. The profile lies in the half-plane at angle
// 0 of the axis frame: profile point (x, y) sits at O + x u + y d, u the radial direction and d
// the unit axis; turned by theta it sits at O + x (cos theta u + sin theta v) + y d, v = d x u.
// Each segment is planned once (its sample parameters and flags), then swept into one lateral
// face, with small planar closures where it reaches the axis and planar end caps for a partial
// turn. No sphere or torus faces are made: arcs sweep into revolution surfaces.

#include <array>
#include <span>
#include <tuple>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::revolve {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using profile::Profile;
using profile::Segment;

using Revolved = orvalinth::Result<TrimmedBrep, BuildError>;

// Origin (x, y, z) then direction (x, y, z).
using Axis = std::array<double, 6>;

// One profile segment prepared for revolving.
struct SegmentPlan {
  std::vector<double> sample_params;  // along `curve`, in the segment's direction; at least two
  Segment segment;
  Curve curve;  // the segment placed in the half-plane at angle 0
  Vec2 start;
  std::pair<double, double> radial_step;  // change of x over the first and the last sample step
  bool forward = true;
  bool reversed_parameter = false;
  bool starts_on_axis = false;
  bool ends_on_axis = false;
  bool off_axis = false;
  bool negative_side = false;
};

// A closed solid: the whole profile turned by `angle` radians (0 < angle <= 2 pi).
Revolved revolve(const Profile& profile, const Axis& axis, double angle);
// The sheet swept by the outer loop's segments alone.
Revolved revolve_open(const Profile& profile, const Axis& axis, double angle);

std::vector<SegmentPlan> plan_loop(const Profile& loop, const Vec3& origin, const Vec3& direction, const Vec3& radial,
                                   bool outer, double scale, bool full);
SegmentPlan plan_segment(const Segment& segment, const Vec2& start, bool forward, const Vec3& origin,
                         const Vec3& direction, const Vec3& radial, double scale, bool full);
// The largest |x| and |y| over the samples of every loop; 0 without samples.
double profile_scale(const Profile& profile);

// The segment's curve placed at angle 0, with its parameter domain.
std::tuple<Curve, double, double> segment_curve(const Vec3& origin, const Vec3& direction, const Vec3& radial,
                                                const Segment& segment, const Vec2& start);
// The same curve turned about the axis by `angle`.
std::tuple<Curve, double, double> segment_curve_at(const Vec3& origin, const Vec3& direction, const Vec3& radial,
                                                   const Segment& segment, const Vec2& start, double angle);

}  // namespace orvalinth_dravelmont::revolve

namespace orvalinth_dravelmont::frame {

// A plane's placement: origin the first point, z the normal as given, x the first vector of the
// normal's orthonormal basis, y the unit normal crossed with x.
orvalinth::nurbs::geometry::Frame plane_frame(std::span<const orvalinth::math::Vec3> points,
                                              const orvalinth::math::Vec3& normal);

}  // namespace orvalinth_dravelmont::frame
