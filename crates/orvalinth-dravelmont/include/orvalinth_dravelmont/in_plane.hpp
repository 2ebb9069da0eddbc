#pragma once
// Revolving a placed profile about an axis drawn in its own plane: two points (p0, p1) in the
// profile's coordinates, the body turning right-handedly about the line from p0 towards p1 and
// starting where the placed profile lies. The profile is re-expressed against the axis, revolved,
// and the body turned back onto the placed profile.

#include <array>
#include <functional>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/revolve.hpp"

namespace orvalinth_dravelmont::in_plane {

using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using profile::Profile;

// p0.x, p0.y, p1.x, p1.y in the profile's coordinates.
using PlaneAxis = std::array<double, 4>;
using Builder = std::function<revolve::Revolved(const Profile&, const revolve::Axis&, double)>;

revolve::Revolved revolve_in_plane(const Profile& profile, const Frame& frame, const PlaneAxis& axis, double angle);
revolve::Revolved revolve_open_in_plane(const Profile& profile, const Frame& frame, const PlaneAxis& axis,
                                        double angle);
revolve::Revolved in_plane(const Profile& profile, const Frame& frame, const PlaneAxis& axis, const Builder& builder,
                           double angle);

// A copy of the profile with every point sent through a rigid motion of the plane (turning
// senses kept).
Profile mapped(const Profile& profile, const std::function<Vec2(const Vec2&)>& map);

}  // namespace orvalinth_dravelmont::in_plane
