/* liborvalinth_dravelmont: the modelling kernel of the orvalinth CAD toolkit.
 *
 * Every export carries the prefix orvalinth_dravelmont_. Each export that can fail clears the
 * calling thread's last error on entry and stores a message there when it fails; an internal
 * fault becomes the message "panicked: ..." and never reaches the host. Texts that the kernel
 * returns as results belong to the caller and are released with orvalinth_dravelmont_string_free;
 * the version, build date and last error are borrowed. */
#ifndef ORVALINTH_DRAVELMONT_H
#define ORVALINTH_DRAVELMONT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this header; orvalinth_dravelmont_version() gives the library's at run time. */
#define ORVALINTH_DRAVELMONT_VERSION_MAJOR 0
#define ORVALINTH_DRAVELMONT_VERSION_MINOR 8
#define ORVALINTH_DRAVELMONT_VERSION_PATCH 0
#define ORVALINTH_DRAVELMONT_VERSION_STRING "0.8.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's last error, borrowed from its slot; NULL when the slot is empty. */
const char* orvalinth_dravelmont_last_error(void);

/* Releases a caller-owned text of this library; NULL is ignored. */
void orvalinth_dravelmont_string_free(char* text);

/* The library's version, the static text "0.8.0". */
const char* orvalinth_dravelmont_version(void);

/* The date on which the library was built, ten characters year-month-day. */
const char* orvalinth_dravelmont_build_date(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVALINTH_DRAVELMONT_H */
