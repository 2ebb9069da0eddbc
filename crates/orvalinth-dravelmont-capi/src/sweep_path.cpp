// Sweep paths, and the sweeps and pipes along them.
#include <string>

#include "handles.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/sweep.hpp"
#include "profile.hpp"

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
  if (pointer != nullptr) return true;
  set_error(std::string(op) + ": null " + what);
  return false;
}

Path* made(Made<layer::Path> path) {
  if (!path) return set_error(path.error()), nullptr;
  return new Path{std::move(*path)};
}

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
  return guarded<Path*>(nullptr, [&]() -> Path* {
    constexpr const char* op = "sweep_path_along";
    if (!given(profile, op, "profile") || !given(frame, op, "frame")) return nullptr;
    return made(layer::sweep_path_along(profile->profile, frame, 12, open, tolerance));
  });
}

ORVALINTH_EXPORT void orvalinth_dravelmont_sweep_path_free(Path* path) { delete path; }

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_sweep(const Profile* profile, const double* frame, const Path* path) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!given(profile, "sweep", "profile") || !given(frame, "sweep", "frame") || !given(path, "sweep", "path"))
      return nullptr;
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
    return built(layer::pipe(path->path, radius, thickness));
  });
}

}  // extern "C"
