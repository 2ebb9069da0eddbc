/* What the kernel's C tests share: a failure count, CHECK, and the last error compared with its text. */
#ifndef ORVALINTH_DRAVELMONT_C_CHECK_H
#define ORVALINTH_DRAVELMONT_C_CHECK_H

#include "orvalinth_dravelmont.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

static inline int error_is(const char* text) {
  const char* e = orvalinth_dravelmont_last_error();
  if (e == NULL || strcmp(e, text) != 0) {
    fprintf(stderr, "last error: %s\nexpected:   %s\n", e ? e : "(null)", text);
    return 0;
  }
  return 1;
}

#endif
