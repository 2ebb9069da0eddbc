/*
 * Makes solids from profiles by extruding, revolving, lofting and coiling. Most public functions
 * just name a kernel call and hand it to a shared helper, which reads the frames, axes and slants,
 * stops at the first one refused, and passes the kernel's result to built. The operation's name
 * travels along as text, so an error names the function the caller used even where several share a
 * helper. Heights, angles, tapers, pitches and turns are not tested here; they go to the kernel as
 * given.
 */
#include "orvalinth_dravelmont_abi/sweeps.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth_dravelmont/coil.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/in_plane.hpp"
#include "orvalinth_dravelmont/loft.hpp"
#include "orvalinth_dravelmont/revolve.hpp"

namespace orvalinth_dravelmont_abi::solid {

namespace {

using orvalinth::unexpected;
namespace kx = orvalinth_dravelmont::extrude;

// A frame as read, refused when skewed or scaled: the kernel would keep the radii of arcs whose
// ends the frame moves, giving a broken body. Handedness is the kernel's to check.
Made<Frame> read_frame(const double* numbers, std::size_t count, std::string_view op) {
  auto frame = frame_from(numbers, count, op);
  // The test for a frame comes first because a failed read holds nothing to examine; that failure
  // is returned with its own text.
  if (frame && !frame_is_orthonormal(*frame)) return unexpected(std::string(op) + ": the frame is not orthonormal");
  return frame;
}

// The object layer's (height, slope along x, slope along y) in the kernel's order.
kx::Slant kernel_slant(const Slant& s) { return kx::Slant{s.slope_x, s.slope_y, s.height}; }

// The kernel's revolve wants the axis as six loose numbers, point first and then direction, while
// coil takes the two vectors whole.
orvalinth_dravelmont::revolve::Axis kernel_axis(const Axis& a) {
  return {a.point.x, a.point.y, a.point.z, a.direction.x, a.direction.y, a.direction.z};
}

// Serves the extrusions that end at a plain height. The kernel is called with exactly profile,
// frame and height, so a variant with a further argument has to bind it in its lambda.
template <class Op>
Made<Solid> straight(const Profile& profile, const double* numbers, std::size_t count, double height,
                     std::string_view op, Op&& kernel) {
  auto frame = read_frame(numbers, count, op);
  if (!frame) return unexpected(frame.error());
  return built(kernel(profile.profile, *frame, height), op);
}

// Serves the extrusions bounded by two slanted planes. The frame, the start and the end are read
// in that order, and the first fault is the one reported. An end of {2, 0.5, 0} means height 2
// rising by 0.5 along x, so at x = 4 it stands at 4.
template <class Op>
Made<Solid> between(const Profile& profile, const double* numbers, std::size_t count, const double* start,
                    std::size_t start_count, const double* end, std::size_t end_count, std::string_view op,
                    Op&& kernel) {
  auto frame = read_frame(numbers, count, op);
  if (!frame) return unexpected(frame.error());
  auto from = slant_from(start, start_count, op);
  if (!from) return unexpected(from.error());
  auto to = slant_from(end, end_count, op);
  if (!to) return unexpected(to.error());
  // Both slants have to go through kernel_slant: the two types hold the same three numbers in a
  // different order.
  return built(kernel(profile.profile, *frame, kernel_slant(*from), kernel_slant(*to)), op);
}

// Serves the revolutions about an axis given by six numbers. There is no frame, so the profile
// goes to the kernel without a placement; in_plane below is the form that takes one.
template <class Op>
Made<Solid> turned(const Profile& profile, const double* numbers, std::size_t count, double angle,
                   std::string_view op, Op&& kernel) {
  auto axis = axis_from(numbers, count, op);
  if (!axis) return unexpected(axis.error());
  return built(kernel(profile.profile, kernel_axis(*axis), angle), op);
}

// Each section has its own frame and each is tested alone, a before b. The error carries the
// operation's name but not which of the two frames was at fault.
template <class Op>
Made<Solid> lofted(const Profile& a, const double* frame_a, std::size_t count_a, const Profile& b,
                   const double* frame_b, std::size_t count_b, std::string_view op, Op&& kernel) {
  auto fa = read_frame(frame_a, count_a, op);
  if (!fa) return unexpected(fa.error());
  auto fb = read_frame(frame_b, count_b, op);
  if (!fb) return unexpected(fb.error());
  return built(kernel(a.profile, *fa, b.profile, *fb), op);
}

}  // namespace

Made<Solid> extrude(const Profile& profile, const double* frame, std::size_t count, double height) {
  // The lambda passes its parameters on as lvalues, so the kernel is not handed the caller's
  // profile to move from.
  return straight(profile, frame, count, height, "extrude", [](auto&&... a) { return kx::extrude(a...); });
}

Made<Solid> extrude_open(const Profile& profile, const double* frame, std::size_t count, double height) {
  return straight(profile, frame, count, height, "extrude_open",
                  [](auto&&... a) { return kx::extrude_open(a...); });
}

Made<Solid> extrude_between(const Profile& profile, const double* frame, std::size_t count, const double* start,
                            std::size_t start_count, const double* end, std::size_t end_count) {
  return between(profile, frame, count, start, start_count, end, end_count, "extrude_between",
                 [](auto&&... a) { return kx::extrude_between(a...); });
}

Made<Solid> extrude_open_between(const Profile& profile, const double* frame, std::size_t count,
                                 const double* start, std::size_t start_count, const double* end,
                                 std::size_t end_count) {
  return between(profile, frame, count, start, start_count, end, end_count, "extrude_open_between",
                 [](auto&&... a) { return kx::extrude_open_between(a...); });
}

Made<Solid> revolve(const Profile& profile, const double* axis, std::size_t count, double angle) {
  return turned(profile, axis, count, angle, "revolve",
                [](auto&&... a) { return orvalinth_dravelmont::revolve::revolve(a...); });
}

Made<Solid> revolve_open(const Profile& profile, const double* axis, std::size_t count, double angle) {
  return turned(profile, axis, count, angle, "revolve_open",
                [](auto&&... a) { return orvalinth_dravelmont::revolve::revolve_open(a...); });
}

Made<Solid> loft(const Profile& a, const double* frame_a, std::size_t count_a, const Profile& b,
                 const double* frame_b, std::size_t count_b) {
  return lofted(a, frame_a, count_a, b, frame_b, count_b, "loft",
                [](auto&&... x) { return orvalinth_dravelmont::loft::loft(x...); });
}

Made<Solid> loft_open(const Profile& a, const double* frame_a, std::size_t count_a, const Profile& b,
                      const double* frame_b, std::size_t count_b) {
  return lofted(a, frame_a, count_a, b, frame_b, count_b, "loft_open",
                [](auto&&... x) { return orvalinth_dravelmont::loft::loft_open(x...); });
}

Made<Solid> extrude_tapered(const Profile& profile, const double* frame, std::size_t count, double height,
                            double taper) {
  // The taper is bound here, which leaves the three arguments that straight supplies.
  return straight(profile, frame, count, height, "extrude_tapered",
                  [taper](const auto& p, const auto& f, double h) { return kx::extrude_tapered(p, f, h, taper); });
}

Made<Solid> extrude_open_tapered(const Profile& profile, const double* frame, std::size_t count, double height,
                                 double taper) {
  return straight(profile, frame, count, height, "extrude_open_tapered", [taper](const auto& p, const auto& f, double h) {
    return kx::extrude_open_tapered(p, f, h, taper);
  });
}

namespace {

// The axis lies in the frame's plane and so takes 4 numbers in place of 6. The frame is read
// first, so a call wrong in both reports the frame.
Made<Solid> in_plane(const Profile& profile, const double* frame, std::size_t frame_count, const double* axis,
                     std::size_t axis_count, double angle, std::string_view op, bool closed) {
  auto read = read_frame(frame, frame_count, op);
  if (!read) return unexpected(read.error());
  // Has to come before the reads below, which take four numbers whatever the count says.
  if (axis_count != 4)
    return unexpected(std::string(op) + ": an axis in the plane is 4 numbers, got " + std::to_string(axis_count));
  const orvalinth_dravelmont::in_plane::PlaneAxis points{axis[0], axis[1], axis[2], axis[3]};
  namespace ip = orvalinth_dravelmont::in_plane;
  // Both kernel calls take the same arguments, so closed picks the function and nothing else; op
  // must be the name that matches it.
  return built(closed ? ip::revolve_in_plane(profile.profile, *read, points, angle)
                      : ip::revolve_open_in_plane(profile.profile, *read, points, angle),
               op);
}

}  // namespace

Made<Solid> revolve_in_plane(const Profile& profile, const double* frame, std::size_t frame_count,
                             const double* axis, std::size_t axis_count, double angle) {
  return in_plane(profile, frame, frame_count, axis, axis_count, angle, "revolve_in_plane", true);
}

Made<Solid> revolve_open_in_plane(const Profile& profile, const double* frame, std::size_t frame_count,
                                  const double* axis, std::size_t axis_count, double angle) {
  return in_plane(profile, frame, frame_count, axis, axis_count, angle, "revolve_open_in_plane", false);
}

// The frames lie end to end, twelve numbers for each profile in the same order. Three profiles
// need 36 numbers: 35 fails on the remainder, and 48 divides evenly but gives 4. No profiles with
// no numbers passes the count test and is left to the kernel.
Made<Solid> loft_through(std::span<const Profile* const> profiles, const double* frames, std::size_t count,
                         bool closed) {
  // The flag chooses the name used in errors as well as the kernel's behaviour, so callers of the
  // open form see their own operation named.
  const std::string_view op = closed ? "loft_through" : "loft_through_open";
  // Compared by division: twelve times a host's count could wrap.
  if (count % 12 != 0 || count / 12 != profiles.size())
    return unexpected(std::string(op) + ": " + std::to_string(count) + " frames' numbers for " +
                      std::to_string(profiles.size()) + " profiles -- twelve a profile");
  // The kernel takes the sections as one list of pairs, so each profile is copied into it and the
  // caller's profiles are left alone.
  std::vector<std::pair<orvalinth_dravelmont::profile::Profile, Frame>> sections;
  sections.reserve(profiles.size());
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // The count test above keeps this offset inside the array: the last section ends exactly at
    // count. One bad frame ends the whole loft before the kernel is called.
    auto read = read_frame(frames + 12 * i, 12, op);
    if (!read) return unexpected(read.error());
    sections.emplace_back(profiles[i]->profile, *read);
  }
  return built(orvalinth_dravelmont::loft::loft_through(sections, closed), op);
}

// The axis is read like that of a revolution, but its direction is passed on with the length it
// was given.
Made<Solid> coil(const Profile& profile, const double* axis, std::size_t count, double pitch, double turns) {
  auto read = axis_from(axis, count, "coil");
  if (!read) return unexpected(read.error());
  return built(orvalinth_dravelmont::coil::coil(profile.profile, read->point, read->direction, pitch, turns), "coil");
}

}  // namespace orvalinth_dravelmont_abi::solid
