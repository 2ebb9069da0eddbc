#pragma once
// The sweeps through the object layer: profiles placed by frames (or turned about axes) and swept
// into new solids and sheets. Each wrapper reads its number arrays under its operation name, in
// the order of its parameters, then refuses a frame whose axes are not of unit length or not
// pairwise square within 1e-6 ("{op}: the frame is not orthonormal"), calls one kernel operation
// and returns a new solid with no paint and no name, whatever colour the profile carries. Kernel
// failures reach the caller as "{op}: {text}" (see `solid::once`). Plain numbers (height, angle,
// taper, pitch, turns) go to the kernel unchecked; the kernel validates them.
//
// Operations whose kernel side is still to come run the same checks and then fail with
// "{op}: not built yet".

#include <cstddef>
#include <span>

#include "orvalinth_dravelmont_abi/profile.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::solid {

// frame: 12 numbers; slants: 3 numbers each (height, slope along x, slope along y); axis: 6.
Made<Solid> extrude(const Profile& profile, const double* frame, std::size_t frame_count, double height);
Made<Solid> extrude_open(const Profile& profile, const double* frame, std::size_t frame_count, double height);
Made<Solid> extrude_between(const Profile& profile, const double* frame, std::size_t frame_count,
                            const double* start, std::size_t start_count, const double* end, std::size_t end_count);
Made<Solid> extrude_open_between(const Profile& profile, const double* frame, std::size_t frame_count,
                                 const double* start, std::size_t start_count, const double* end,
                                 std::size_t end_count);
Made<Solid> revolve(const Profile& profile, const double* axis, std::size_t axis_count, double angle);
Made<Solid> revolve_open(const Profile& profile, const double* axis, std::size_t axis_count, double angle);
Made<Solid> loft(const Profile& a, const double* frame_a, std::size_t count_a, const Profile& b,
                 const double* frame_b, std::size_t count_b);
Made<Solid> loft_open(const Profile& a, const double* frame_a, std::size_t count_a, const Profile& b,
                      const double* frame_b, std::size_t count_b);

// The axis in the plane is 4 numbers, two points of the profile's plane; only its count is
// checked here ("{op}: an axis in the plane is 4 numbers, got {n}").
Made<Solid> revolve_in_plane(const Profile& profile, const double* frame, std::size_t frame_count,
                             const double* axis, std::size_t axis_count, double angle);
Made<Solid> revolve_open_in_plane(const Profile& profile, const double* frame, std::size_t frame_count,
                                  const double* axis, std::size_t axis_count, double angle);
// The walls lean by the taper (radians, below a right angle in size): a positive taper widens
// the outer loop and narrows the holes towards the far end.
Made<Solid> extrude_tapered(const Profile& profile, const double* frame, std::size_t frame_count, double height,
                            double taper);
Made<Solid> extrude_open_tapered(const Profile& profile, const double* frame, std::size_t frame_count,
                                 double height, double taper);

// Twelve frame numbers a profile: "{op}: {n} frames' numbers for {m} profiles -- twelve a
// profile" otherwise; the operation is "loft_through", or "loft_through_open" when not closed.
// Smooth faces through every placed profile, planar caps on the first and last when closed.
Made<Solid> loft_through(std::span<const Profile* const> profiles, const double* frames, std::size_t frame_count,
                         bool closed);

// The profile (x from the axis, y along it) swept along a helix about the axis, rising by the
// pitch a turn.
Made<Solid> coil(const Profile& profile, const double* axis, std::size_t axis_count, double pitch, double turns);

// Still to come in the kernel ("{op}: not built yet" after the checks).
Made<Solid> face(const Profile& profile, const double* frame, std::size_t frame_count);

}  // namespace orvalinth_dravelmont_abi::solid
