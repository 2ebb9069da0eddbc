// Library-level calls: last error, caller-owned texts, version and build date.
#include <cstdlib>
#include <optional>
#include <string>

#include "boundary.hpp"
#include "orvalinth_dravelmont.h"

#ifndef ORVALINTH_BUILD_DATE
#define ORVALINTH_BUILD_DATE "1970-01-01"
#endif

namespace orvalinth_dravelmont_capi {
namespace {
thread_local std::optional<std::string> last_error;
}  // namespace

void set_error(std::string message) {
  if (message.find('\0') != std::string::npos) message = "error";
  last_error = std::move(message);
}

void clear_error() noexcept { last_error.reset(); }

}  // namespace orvalinth_dravelmont_capi

using namespace orvalinth_dravelmont_capi;

extern "C" {

ORVALINTH_EXPORT const char* orvalinth_dravelmont_last_error(void) {
  return last_error ? last_error->c_str() : nullptr;
}

ORVALINTH_EXPORT void orvalinth_dravelmont_string_free(char* text) { std::free(text); }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_version(void) { return "0.8.0"; }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_build_date(void) {
  static const char date[] = ORVALINTH_BUILD_DATE;
  static_assert(sizeof date == 11, "the build date is ten characters");
  return date;
}

}  // extern "C"
