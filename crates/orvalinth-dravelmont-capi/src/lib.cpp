// Library-level calls: last error, caller-owned texts, version and build date.
#include <cstdlib>

#include "boundary.hpp"
#include "build_date.h"
#include "orvalinth_dravelmont.h"

extern "C" {

// Gives access to the last error, version and build date, which the caller must not free, and
// releases the malloc'ed texts that other calls return.
ORVALINTH_EXPORT const char* orvalinth_dravelmont_last_error(void) { return orvalinth::ffi::last_error::get(); }

ORVALINTH_EXPORT void orvalinth_dravelmont_string_free(char* text) { std::free(text); }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_version(void) { return ORVALINTH_DRAVELMONT_VERSION_STRING; }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_build_date(void) {
  static const char date[] = ORVALINTH_BUILD_DATE;
  // Ten characters plus the terminating NUL make 11 bytes.
  static_assert(sizeof date == 11, "the build date is ten characters");
  return date;
}

}  // extern "C"
