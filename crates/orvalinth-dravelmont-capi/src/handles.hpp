#pragma once
// The solid handle and the checks every solid export shares.

#include <optional>
#include <string>

#include "boundary.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

struct OrvalinthDravelmontSolid {
  orvalinth_dravelmont_abi::Solid solid;
  // The name as a C text, made with the handle; absent without a name or for one holding a NUL.
  std::optional<std::string> name;
};

namespace orvalinth_dravelmont_capi {

// False with "{op}: null solid" for a NULL handle.
inline bool have(const OrvalinthDravelmontSolid* solid, const char* op) {
  if (solid != nullptr) return true;
  set_error(std::string(op) + ": null solid");
  return false;
}

}  // namespace orvalinth_dravelmont_capi
