/*
 * Builds a path from a start point and appended lines and arcs, or from a profile, and sweeps a
 * profile or a pipe along it. The path functions test that numbers are finite before they append,
 * and the sweeps only read the finished path. What the kernel refuses comes back through
 * solid::built under the operation's name.
 */
#include "orvalinth_dravelmont_abi/sweep.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace orvalinth_dravelmont_abi::sweep {

namespace {

using orvalinth::unexpected;
namespace along = orvalinth_dravelmont::along;

bool all_finite(std::initializer_list<double> numbers) {
  for (double n : numbers)
    if (!std::isfinite(n)) return false;
  return true;
}

// A frame as read, refused when skewed or scaled, as for every other sweep.
Made<Frame> read_frame(const double* numbers, std::size_t count, std::string_view op) {
  auto frame = frame_from(numbers, count, op);
  // A failed read falls through with its own message; the frame may be looked into only once it is
  // known to be there.
  if (frame && !frame_is_orthonormal(*frame)) return unexpected(std::string(op) + ": the frame is not orthonormal");
  return frame;
}

// The kernel call gets the profile and the checked frame; the path comes in through the caller's
// lambda, which is run before this returns.
template <class Op>
Made<Solid> along_path(const Profile& profile, const double* numbers, std::size_t count, std::string_view op,
                       Op&& kernel) {
  auto frame = read_frame(numbers, count, op);
  if (!frame) return unexpected(frame.error());
  return solid::built(kernel(profile.profile, *frame), op);
}

}  // namespace

Made<Path> sweep_path_begin(double x, double y, double z) {
  if (!all_finite({x, y, z})) return unexpected(std::string("sweep_path_begin: the start is not finite"));
  return Path{{}, {x, y, z}};
}

// The check comes before the append, so a refused call leaves the path as it was and the caller
// may go on with it.
Made<std::monostate> sweep_path_line_to(Path& path, double x, double y, double z) {
  if (!all_finite({x, y, z})) return unexpected(std::string("sweep_path_line_to: a coordinate is not finite"));
  path.pieces.push_back(along::Line{{x, y, z}});
  return std::monostate{};
}

// The arc is stored without a start or end point. A zero axis or a zero angle is not refused here.
Made<std::monostate> sweep_path_arc(Path& path, double cx, double cy, double cz, double ax, double ay, double az,
                                    double angle) {
  if (!all_finite({cx, cy, cz, ax, ay, az, angle}))
    return unexpected(std::string("sweep_path_arc: a value is not finite"));
  path.pieces.push_back(along::Arc{{cx, cy, cz}, {ax, ay, az}, angle});
  return std::monostate{};
}

// Errors are headed "along", not with this function's name. The frame is not tested for being
// orthonormal, and the tolerance goes on unchecked.
Made<Path> sweep_path_along(const Profile& profile, const double* frame, std::size_t frame_count, bool open,
                            double tolerance) {
  auto placed = frame_from(frame, frame_count, "along");
  if (!placed) return unexpected(placed.error());
  auto path = along::Path::along(profile.profile, *placed, open, tolerance);
  if (!path) return unexpected(solid::once(path.error(), "along"));
  return std::move(*path);
}

Made<Solid> sweep(const Profile& profile, const double* frame, std::size_t frame_count, const Path& path) {
  return along_path(profile, frame, frame_count, "sweep",
                    [&](const auto& p, const auto& f) { return along::sweep(p, f, path); });
}

Made<Solid> sweep_open(const Profile& profile, const double* frame, std::size_t frame_count, const Path& path) {
  return along_path(profile, frame, frame_count, "sweep_open",
                    [&](const auto& p, const auto& f) { return along::sweep_open(p, f, path); });
}

// Needs no profile or frame; radius and thickness reach the kernel as given.
Made<Solid> pipe(const Path& path, double radius, double thickness) {
  return solid::built(along::pipe(path, radius, thickness), "pipe");
}

}  // namespace orvalinth_dravelmont_abi::sweep
