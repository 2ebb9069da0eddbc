#pragma once
// Checks and tolerances every sweep shares.

#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/revolve.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::sweep_common {

using orvalinth::math::Vec2;

// A free-form segment of the outer loop or of a hole whose spline is not evaluable.
bool any_invalid_spline(const profile::Profile& profile);

// The weld tolerance of a sweep: 1e-6 of the unit, scaled down for bodies smaller than one unit
// (the largest side of the samples' box, or `floor` when that is smaller), so that distinct
// samples of a small profile do not weld together.
double weld_for(std::span<const std::vector<Vec2>> rings, double floor);

// Whether two distinct neighbouring samples of a ring lie closer than `gap` (the closing pair
// too when `closed`).
bool neighbours_too_close(std::span<const Vec2> ring, double gap, bool closed);

// Features of a closed profile that the weld would close: neighbouring samples, and sides of a
// ring or of two rings, closer than twice the weld.
bool has_feature_below(std::span<const std::vector<Vec2>> rings, double weld);

// Whether a hole ring (rings 1 on) lies outside the outer ring (ring 0) or inside another hole,
// judged at its first sample (the rings do not cross, so one sample decides): the caps would not
// close the body.
bool holes_misplaced(std::span<const std::vector<Vec2>> rings);

// One piece of a sweep along a path, checked and ready to lay its faces into the sweep's one
// builder: `room` is about what it adds; `build` adds its walls, and its start and end caps when
// asked (the caps between pieces are never made).
struct PieceBuild {
  TopologyRoom room;
  std::function<void(Topology&, bool start_cap, bool end_cap)> build;
};

}  // namespace orvalinth_dravelmont::sweep_common

namespace orvalinth_dravelmont::extrude {
// extrude_between, with the profile's crossing test left out when `test_crossing` is false: for
// the pieces of a sweep, whose profile (the sweep's own, moved rigidly or mirrored) was tested
// once before the first piece.
Extruded extrude_between_checked(const Profile& profile, const Frame& frame, const Slant& start, const Slant& end,
                                 bool test_crossing);
// A piece of a sweep: extrude_between's checks (less the crossing test) or extrude_open_between's
// when `open`, then the faces built into the caller's builder. `profile` must outlive `build`.
orvalinth::Result<sweep_common::PieceBuild, BuildError> extrude_piece(const Profile& profile, const Frame& frame,
                                                                      const Slant& start, const Slant& end, bool open);
}  // namespace orvalinth_dravelmont::extrude

namespace orvalinth_dravelmont::revolve {
// revolve, likewise for the arcs of a sweep's path.
Revolved revolve_checked(const Profile& profile, const Axis& axis, double angle, bool test_crossing);
// A piece of a sweep: revolve's checks (less the crossing test) or revolve_open's when `open`,
// the profile's first coordinate laid along `radial` (square to the axis, unit), then the faces
// built into the caller's builder.
orvalinth::Result<sweep_common::PieceBuild, BuildError> revolve_piece(Profile profile, const Axis& axis,
                                                                      const orvalinth::math::Vec3& radial, double angle,
                                                                      bool open);
}  // namespace orvalinth_dravelmont::revolve

namespace orvalinth_dravelmont::extrude {
// A profile point at height h over the frame's plane.
inline orvalinth::math::Vec3 lift(const Frame& frame, const Vec2& p, double h) { return frame.place(p.x, p.y, h); }
inline bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline bool finite(const orvalinth::math::Vec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
}  // namespace orvalinth_dravelmont::extrude

namespace orvalinth_dravelmont::loft {
// The steps along each ruled side between two profiles' rims.
inline constexpr std::size_t rim_steps = 12;
inline BuildError sweep_error(StaticText text) { return BuildError::fixed(BuildError::Kind::degenerate_sweep, text); }
}  // namespace orvalinth_dravelmont::loft
