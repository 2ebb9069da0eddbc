#pragma once
// The profile, profile-list and path handles, and the reader of arrays of profile handles that
// every export taking several profiles shares.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "orvalinth_dravelmont_abi/profile.hpp"

struct OrvalinthDravelmontProfile {
  struct Outline {
    double tolerance = 0;
    orvalinth_dravelmont_abi::profile::Flattened lines;
  };
  orvalinth_dravelmont_abi::Profile profile;
  // The last outline handed out; filled without locks (one handle, one thread at a time).
  std::optional<Outline> outline;
};

struct OrvalinthDravelmontProfileList {
  std::vector<orvalinth_dravelmont_abi::Profile> profiles;
};

struct OrvalinthDravelmontPath {
  orvalinth_dravelmont_abi::profile::PathBuilder builder;
};

namespace orvalinth_dravelmont_capi::profile {

// False with "{op}: null profile" for a NULL handle.
inline bool have(const OrvalinthDravelmontProfile* profile, const char* op) {
  if (profile != nullptr) return true;
  set_error(std::string(op) + ": null profile");
  return false;
}

// A new profile handle with an empty outline cache, or NULL with the message.
inline OrvalinthDravelmontProfile* built(orvalinth_dravelmont_abi::Made<orvalinth_dravelmont_abi::Profile> made) {
  if (!made) {
    set_error(made.error());
    return nullptr;
  }
  return new OrvalinthDravelmontProfile{std::move(*made), std::nullopt};
}

// The profiles of an array of handles, read in place: "{op}: null profile array" for a NULL
// array with a count above 0, "{op}: null profile" at the first NULL entry.
inline std::optional<std::vector<const orvalinth_dravelmont_abi::Profile*>> profile_refs(
    const OrvalinthDravelmontProfile* const* array, std::size_t count, const char* op) {
  std::vector<const orvalinth_dravelmont_abi::Profile*> refs;
  if (count == 0) return refs;
  if (array == nullptr) {
    set_error(std::string(op) + ": null profile array");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!have(array[i], op)) return std::nullopt;
    refs.push_back(&array[i]->profile);
  }
  return refs;
}

}  // namespace orvalinth_dravelmont_capi::profile
