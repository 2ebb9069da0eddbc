// Sweep paths, and the sweeps and pipes along them.
#include <string>

#include "handles.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/sweep.hpp"
#include "profile.hpp"

// Exposes path building, frame helpers and sweeps to C callers as flat functions over opaque
// handles and bare double arrays. A path handle is started from a point or from a profile, may
// then be extended in place, and is read by the sweeps and the pipe until the caller frees it.
// Pointers are checked for null before use, and the geometry itself is left to the layer beneath.
// A refusal records its text through set_error and comes back as null or false.
struct OrvalinthDravelmontSweepPath {
  orvalinth_dravelmont_abi::sweep::Path path;
};

namespace {

using orvalinth_dravelmont_capi::built;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::set_error;
using orvalinth_dravelmont_abi::Made;
using Path = OrvalinthDravelmontSweepPath;
using Profile = OrvalinthDravelmontProfile;
using Solid = OrvalinthDravelmontSolid;
namespace layer = orvalinth_dravelmont_abi::sweep;

// "{op}: null {what}" for a NULL pointer.
bool given(const void* pointer, const char* op, const char* what) {
  // Callers chain these checks with ||, so the first null pointer ends the chain and the message
  // names that one; a null path given to sweep reads "sweep: null path".
  if (pointer != nullptr) return true;
  set_error(std::string(op) + ": null " + what);
  return false;
}

// Origin, x axis, y axis, z axis.
void write_frame(const orvalinth_dravelmont_abi::Frame& frame, double* out) {
  const orvalinth::math::Vec3 parts[4] = {frame.origin, frame.x, frame.y, frame.z};
  // Fills twelve consecutive doubles, so out must have room for all of them; the y axis, i = 2,
  // lands in out[6] to out[8].
  for (int i = 0; i < 4; ++i) out[3 * i] = parts[i].x, out[3 * i + 1] = parts[i].y, out[3 * i + 2] = parts[i].z;
}

// Moves a successful path into a new heap handle that the caller owns and releases with
// orvalinth_dravelmont_sweep_path_free. On failure nothing is allocated.
Path* made(Made<layer::Path> path) {
  if (!path) return set_error(path.error()), nullptr;
  return new Path{std::move(*path)};
}

// Shared body of the calls that extend a path: run receives the handle's own path by reference, so
// the handle stays the same and only its contents change. The null check must come first because
// run's argument dereferences path.
template <class Step>
bool grown(Path* path, const char* op, Step&& run) {
  return guarded(false, [&] {
    if (!given(path, op, "path")) return false;
    Made<std::monostate> done = run(path->path);
    if (!done) return set_error(done.error()), false;
    return true;
  });
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT Path* orvalinth_dravelmont_sweep_path_begin(double x, double y, double z) {
  return guarded<Path*>(nullptr, [&] { return made(layer::sweep_path_begin(x, y, z)); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_sweep_path_line_to(Path* path, double x, double y, double z) {
  return grown(path, "sweep_path_line_to", [&](layer::Path& p) { return layer::sweep_path_line_to(p, x, y, z); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_sweep_path_arc(Path* path, double cx, double cy, double cz, double ax,
                                                          double ay, double az, double angle) {
  return grown(path, "sweep_path_arc",
               [&](layer::Path& p) { return layer::sweep_path_arc(p, cx, cy, cz, ax, ay, az, angle); });
}

ORVALINTH_EXPORT Path* orvalinth_dravelmont_sweep_path_along(const Profile* profile, const double* frame, bool open,
                                                             double tolerance) {
  // The return type is spelled out because the lambda returns both nullptr and a Path*, which
  // would otherwise deduce two different types.
  return guarded<Path*>(nullptr, [&]() -> Path* {
    constexpr const char* op = "sweep_path_along";
    if (!given(profile, op, "profile") || !given(frame, op, "frame")) return nullptr;
    // The 12 only states the length frame must have; a shorter array from the caller cannot be
    // detected here.
    return made(layer::sweep_path_along(profile->profile, frame, 12, open, tolerance));
  });
}

// A null path is accepted, since deleting a null pointer does nothing.
ORVALINTH_EXPORT void orvalinth_dravelmont_sweep_path_free(Path* path) { delete path; }

// ---- frames and slants ----

ORVALINTH_EXPORT bool orvalinth_dravelmont_frame_through(const double* p, const double* q, const double* r,
                                                         double* out) {
  return guarded(false, [&] {
    constexpr const char* op = "frame_through";
    if (!given(p, op, "point") || !given(q, op, "point") || !given(r, op, "point")) return false;
    if (out == nullptr) return set_error("frame_through: null output"), false;
    // Each point is three doubles, and the resulting frame needs twelve in out, which stays
    // unwritten when the points are refused.
    auto frame = orvalinth_dravelmont_abi::solid::frame_through(p, 3, q, 3, r, 3);
    if (!frame) return set_error(frame.error()), false;
    write_frame(*frame, out);
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_frame_midplane(const double* a, const double* b, double* out) {
  return guarded(false, [&] {
    constexpr const char* op = "frame_midplane";
    if (!given(a, op, "frame") || !given(b, op, "frame")) return false;
    if (out == nullptr) return set_error("frame_midplane: null output"), false;
    // Both inputs are read as twelve doubles in the layout write_frame produces, so a frame from
    // one call can be fed to the next.
    auto frame = orvalinth_dravelmont_abi::solid::frame_midplane(a, 12, b, 12);
    if (!frame) return set_error(frame.error()), false;
    write_frame(*frame, out);
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_slant_of_plane(const double* frame, const double* point,
                                                          const double* normal, double* out) {
  return guarded(false, [&] {
    constexpr const char* op = "slant_of_plane";
    if (!given(frame, op, "frame") || !given(point, op, "point") || !given(normal, op, "point")) return false;
    if (out == nullptr) return set_error("slant_of_plane: null output"), false;
    auto slant = orvalinth_dravelmont_abi::solid::slant_of_plane(frame, 12, point, 3, normal, 3);
    if (!slant) return set_error(slant.error()), false;
    // Writes three doubles in this order: height, slope along x, slope along y.
    out[0] = slant->height, out[1] = slant->slope_x, out[2] = slant->slope_y;
    return true;
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_sweep(const Profile* profile, const double* frame, const Path* path) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!given(profile, "sweep", "profile") || !given(frame, "sweep", "frame") || !given(path, "sweep", "path"))
      return nullptr;
    // The path is taken as const and not freed, so one path can serve several sweeps and the
    // caller still has to release it.
    return built(layer::sweep(profile->profile, frame, 12, path->path));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_sweep_open(const Profile* profile, const double* frame,
                                                        const Path* path) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    constexpr const char* op = "sweep_open";
    if (!given(profile, op, "profile") || !given(frame, op, "frame") || !given(path, op, "path")) return nullptr;
    return built(layer::sweep_open(profile->profile, frame, 12, path->path));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_pipe(const Path* path, double radius, double thickness) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!given(path, "pipe", "path")) return nullptr;
    // Radius and thickness are passed on unchecked; only the null path is refused here.
    return built(layer::pipe(path->path, radius, thickness));
  });
}

}  // extern "C"
