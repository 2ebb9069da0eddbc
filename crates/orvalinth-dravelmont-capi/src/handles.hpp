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

// The only way a solid handle is made: a new handle over the solid, or NULL with its message.
inline OrvalinthDravelmontSolid* built(orvalinth_dravelmont_abi::Made<orvalinth_dravelmont_abi::Solid> made) {
  if (!made) {
    set_error(made.error());
    return nullptr;
  }
  std::optional<std::string> name;
  if (made->name && made->name->find('\0') == std::string::npos) name = *made->name;
  return new OrvalinthDravelmontSolid{std::move(*made), std::move(name)};
}

}  // namespace orvalinth_dravelmont_capi
