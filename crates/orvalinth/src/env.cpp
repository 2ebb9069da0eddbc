/*
 * Reads environment variables, treating text that is not valid UTF-8 as unset; a switch is on
 * unless unset, empty or "0", so "false" turns it on.
 */
#include "orvalinth/env.hpp"

#include <cstdlib>

#include "orvalinth/text.hpp"

namespace orvalinth {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (utf8_valid_up_to(text) != text.size()) return std::nullopt;
  return text;
}

bool env_switch(const char* name) {
  auto value = env_text(name);
  return value && !value->empty() && *value != "0";
}

}  // namespace orvalinth
