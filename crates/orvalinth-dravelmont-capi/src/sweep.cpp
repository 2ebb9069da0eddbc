// Sweeps: extrusions, revolutions, lofts, coils and faces made from profile handles.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "handles.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/sweeps.hpp"
#include "profile.hpp"

namespace orvalinth_dravelmont_capi::solid {

// The body shared by both loft-through exports: the new handle, or NULL with the message stored.
OrvalinthDravelmontSolid* lofted_through(const OrvalinthDravelmontProfile* const* profiles, const double* frames,
                                         std::size_t count, bool closed) {
  // The flag also picks the name used in messages, so an error names the export that the host
  // called.
  const std::string op = closed ? "loft_through" : "loft_through_open";
  std::vector<const orvalinth_dravelmont_abi::Profile*> list;
  // With a count of 0 neither array is looked at, so both may be NULL; loft_through then gets an
  // empty list and decides what to make of it.
  if (count > 0) {
    // One message covers either array. Because this test comes first, the NULL array message of
    // profile_refs cannot arise from here.
    if (profiles == nullptr || frames == nullptr) return set_error(op + ": null profile or frame array"), nullptr;
    auto refs = profile::profile_refs(profiles, count, op.c_str());
    // profile_refs has already stored the message for the first NULL entry, so it must not be
    // overwritten here.
    if (!refs) return nullptr;
    // The list holds pointers into the caller's handles, not copies, so those handles must stay
    // alive until loft_through returns.
    list = std::move(*refs);
  }
  // 12 * count numbers cannot wrap: `count` handle pointers fit in memory.
  return built(orvalinth_dravelmont_abi::solid::loft_through(list, frames, 12 * count, closed));
}

}  // namespace orvalinth_dravelmont_capi::solid

namespace {

using orvalinth_dravelmont_capi::built;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::set_error;
using Profile = OrvalinthDravelmontProfile;
using Solid = OrvalinthDravelmontSolid;
namespace sweeps = orvalinth_dravelmont_abi::solid;

// "{op}: null {what}" for a NULL pointer.
bool given(const void* pointer, const char* op, const char* what) {
  if (pointer != nullptr) return true;
  // For the operation extrude and a missing frame this reads "extrude: null frame".
  set_error(std::string(op) + ": null " + what);
  return false;
}

// Checks the profile before the numbers. The && stops at the first NULL, so one call stores one
// message even when both pointers are missing.
bool profile_and(const Profile* profile, const double* numbers, const char* op, const char* what) {
  return given(profile, op, "profile") && given(numbers, op, what);
}

}  // namespace

extern "C" {

// The pattern of the exports that take a single profile: test the pointers under the export's own
// name, then pass the inner profile on with the length of each number array, and let built make
// the handle or store the refusal. `frame` must point to 12 doubles, as the host passes no length.
ORVALINTH_EXPORT Solid* orvalinth_dravelmont_extrude(const Profile* profile, const double* frame, double height) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, frame, "extrude", "frame")) return nullptr;
    return built(sweeps::extrude(profile->profile, frame, 12, height));
  });
}

// Makes the same checks as extrude and takes the same arguments; only the operation name and the
// sweep function differ.
ORVALINTH_EXPORT Solid* orvalinth_dravelmont_extrude_open(const Profile* profile, const double* frame,
                                                          double height) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, frame, "extrude_open", "frame")) return nullptr;
    return built(sweeps::extrude_open(profile->profile, frame, 12, height));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_extrude_between(const Profile* profile, const double* frame,
                                                             const double* start_slant, const double* end_slant) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    constexpr const char* op = "extrude_between";
    // The pointers are tested in argument order and the first NULL ends the chain. Both slants
    // share the message "extrude_between: null slant", so it does not tell which one was missing.
    if (!profile_and(profile, frame, op, "frame") || !given(start_slant, op, "slant") || !given(end_slant, op, "slant"))
      return nullptr;
    // Each slant is three doubles, and its length follows its own pointer; keep the pairs together
    // when editing this call.
    return built(sweeps::extrude_between(profile->profile, frame, 12, start_slant, 3, end_slant, 3));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_extrude_open_between(const Profile* profile, const double* frame,
                                                                  const double* start_slant,
                                                                  const double* end_slant) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    constexpr const char* op = "extrude_open_between";
    // The frame is tested before the slants here too, so a call missing several pointers reports
    // the earliest one.
    if (!profile_and(profile, frame, op, "frame") || !given(start_slant, op, "slant") || !given(end_slant, op, "slant"))
      return nullptr;
    return built(sweeps::extrude_open_between(profile->profile, frame, 12, start_slant, 3, end_slant, 3));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_extrude_tapered(const Profile* profile, const double* frame,
                                                             double height, double taper) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, frame, "extrude_tapered", "frame")) return nullptr;
    // Height and taper are plain values with no check here; a refusal of either can come only from
    // the sweep function, through built.
    return built(sweeps::extrude_tapered(profile->profile, frame, 12, height, taper));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_extrude_open_tapered(const Profile* profile, const double* frame,
                                                                  double height, double taper) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, frame, "extrude_open_tapered", "frame")) return nullptr;
    // Takes height before taper, the same order as the export's own parameters; both are doubles,
    // so swapping them would still compile.
    return built(sweeps::extrude_open_tapered(profile->profile, frame, 12, height, taper));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_face(const Profile* profile, const double* frame) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, frame, "face", "frame")) return nullptr;
    // The only one-profile export here with no size or angle: the profile and its 12-number frame
    // are all it needs.
    return built(sweeps::face(profile->profile, frame, 12));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_revolve(const Profile* profile, const double* axis, double angle) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    // The second pointer is an axis here, so the message reads "revolve: null axis" and not "null
    // frame".
    if (!profile_and(profile, axis, "revolve", "axis")) return nullptr;
    // Six doubles are read from the axis; the angle is handed on without conversion.
    return built(sweeps::revolve(profile->profile, axis, 6, angle));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_revolve_open(const Profile* profile, const double* axis, double angle) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, axis, "revolve_open", "axis")) return nullptr;
    // Reads the same six-number axis as revolve.
    return built(sweeps::revolve_open(profile->profile, axis, 6, angle));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_revolve_in_plane(const Profile* profile, const double* frame,
                                                              const double* axis, double angle) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    constexpr const char* op = "revolve_in_plane";
    if (!profile_and(profile, frame, op, "frame") || !given(axis, op, "axis")) return nullptr;
    // The axis has four numbers here, not the six of revolve, since it comes with a frame. An axis
    // array made for one export does not fit the other.
    return built(sweeps::revolve_in_plane(profile->profile, frame, 12, axis, 4, angle));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_revolve_open_in_plane(const Profile* profile, const double* frame,
                                                                   const double* axis, double angle) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    constexpr const char* op = "revolve_open_in_plane";
    if (!profile_and(profile, frame, op, "frame") || !given(axis, op, "axis")) return nullptr;
    // The lengths 12 and 4 match those of revolve_in_plane, so the same arrays serve both exports.
    return built(sweeps::revolve_open_in_plane(profile->profile, frame, 12, axis, 4, angle));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_loft(const Profile* profile_a, const double* frame_a,
                                                  const Profile* profile_b, const double* frame_b) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    // The first profile and frame are checked fully before the second pair. Both pairs use the
    // same words, so "loft: null frame" may mean either frame.
    if (!profile_and(profile_a, frame_a, "loft", "frame") || !profile_and(profile_b, frame_b, "loft", "frame"))
      return nullptr;
    // Each profile goes with its own frame of 12 doubles; the two frames are separate arrays,
    // unlike the single run that loft_through reads.
    return built(sweeps::loft(profile_a->profile, frame_a, 12, profile_b->profile, frame_b, 12));
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_loft_open(const Profile* profile_a, const double* frame_a,
                                                       const Profile* profile_b, const double* frame_b) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile_a, frame_a, "loft_open", "frame") ||
        !profile_and(profile_b, frame_b, "loft_open", "frame"))
      return nullptr;
    // Keeps the order of the pairs from the parameter list, profile a with frame a and then
    // profile b with frame b.
    return built(sweeps::loft_open(profile_a->profile, frame_a, 12, profile_b->profile, frame_b, 12));
  });
}

// `frames` is one run of 12 doubles per profile, in the order of the profiles: three profiles need
// 36 numbers, and the second frame starts at index 12.
ORVALINTH_EXPORT Solid* orvalinth_dravelmont_loft_through(const Profile* const* profiles, const double* frames,
                                                          size_t count) {
  // The lambda needs no written return type, because its one return already has the handle type.
  return guarded<Solid*>(nullptr, [&] {
    return orvalinth_dravelmont_capi::solid::lofted_through(profiles, frames, count, true);
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_loft_through_open(const Profile* const* profiles, const double* frames,
                                                               size_t count) {
  return guarded<Solid*>(nullptr, [&] {
    // false selects the open form and, with it, the "loft_through_open" name in messages.
    return orvalinth_dravelmont_capi::solid::lofted_through(profiles, frames, count, false);
  });
}

ORVALINTH_EXPORT Solid* orvalinth_dravelmont_coil(const Profile* profile, const double* axis, double pitch,
                                                  double turns) {
  return guarded<Solid*>(nullptr, [&]() -> Solid* {
    if (!profile_and(profile, axis, "coil", "axis")) return nullptr;
    // Pitch comes before turns. Both are doubles that go on unchecked by this export, so mixing
    // them up would not be caught when compiling.
    return built(sweeps::coil(profile->profile, axis, 6, pitch, turns));
  });
}

}  // extern "C"
