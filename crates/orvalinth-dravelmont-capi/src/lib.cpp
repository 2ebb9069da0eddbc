// Library-level calls: last error, caller-owned texts, version and build date.
#include <cstdlib>

#include "boundary.hpp"
#include "orvalinth_dravelmont.h"

#ifndef ORVALINTH_BUILD_DATE
#define ORVALINTH_BUILD_DATE "1970-01-01"
#endif

extern "C" {

ORVALINTH_EXPORT const char* orvalinth_dravelmont_last_error(void) { return orvalinth::ffi::last_error::get(); }

ORVALINTH_EXPORT void orvalinth_dravelmont_string_free(char* text) { std::free(text); }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_version(void) { return "0.8.0"; }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_build_date(void) {
  static const char date[] = ORVALINTH_BUILD_DATE;
  static_assert(sizeof date == 11, "the build date is ten characters");
  return date;
}

}  // extern "C"
